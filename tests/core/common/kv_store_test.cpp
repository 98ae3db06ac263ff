#include "core/common/kv_store.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

namespace veltramonic {
namespace {

// One accessor per map of the store, so that the get-with-default rules run against all eight.
// Each gives two different non-zero values and the type's zero, and a way to compare them.
#define VLT_KV_ACCESS(Name, Type)                                    \
  static void set(KVStore& s, const std::string& k, const Type& v) { \
    s.set##Name##At(k, v);                                           \
  }                                                                  \
  static Type get(KVStore& s, const std::string& k, const Type& d) { \
    return s.get##Name##At(k, d);                                    \
  }                                                                  \
  static Type get(KVStore& s, const std::string& k) {                \
    return s.get##Name##At(k);                                       \
  }

struct BoolAccess {
  VLT_KV_ACCESS(Bool, bool)
  static bool a() { return true; }
  static bool b() { return false; }  // bool has only one non-zero value
  static bool zero() { return false; }
  static bool same(bool x, bool y) { return x == y; }
};
struct IntAccess {
  VLT_KV_ACCESS(Int, int)
  static int a() { return 5; }
  static int b() { return -7; }
  static int zero() { return 0; }
  static bool same(int x, int y) { return x == y; }
};
struct FloatAccess {
  VLT_KV_ACCESS(Float, float)
  static float a() { return 1.5f; }
  static float b() { return -2.25f; }
  static float zero() { return 0.0f; }
  static bool same(float x, float y) { return x == y; }
};
struct StringAccess {
  VLT_KV_ACCESS(String, std::string)
  static std::string a() { return "alpha"; }
  static std::string b() { return std::string("b\0c", 3); }
  static std::string zero() { return {}; }
  static bool same(const std::string& x, const std::string& y) { return x == y; }
};
struct WStringAccess {
  VLT_KV_ACCESS(WString, std::wstring)
  static std::wstring a() { return L"\u00e9t\u00e9"; }
  static std::wstring b() { return L"\U0001F600"; }
  static std::wstring zero() { return {}; }
  static bool same(const std::wstring& x, const std::wstring& y) { return x == y; }
};
struct DataAccess {
  VLT_KV_ACCESS(Data, KVStore::Data)
  static KVStore::Data a() { return {1, 2, 3}; }
  static KVStore::Data b() { return {0}; }
  static KVStore::Data zero() { return {}; }
  static bool same(const KVStore::Data& x, const KVStore::Data& y) { return x == y; }
};
struct ContextAccess {
  VLT_KV_ACCESS(Context, KVStore::Context)
  static KVStore::Context a() {
    static const KVStore::Context context = boost::make_shared<int>(1);
    return context;
  }
  static KVStore::Context b() {
    static const KVStore::Context context = boost::make_shared<std::string>("two");
    return context;
  }
  static KVStore::Context zero() { return {}; }
  static bool same(const KVStore::Context& x, const KVStore::Context& y) { return x == y; }
};
struct StoreAccess {
  // The nested store comes back by reference; copy it so that it is compared, not aliased.
  VLT_KV_ACCESS(KVStore, KVStore)
  static KVStore marked(int id) {
    KVStore store;
    store.setIntAt("id", id);
    return store;
  }
  static KVStore a() { return marked(1); }
  static KVStore b() { return marked(2); }
  static KVStore zero() { return {}; }
  static bool same(KVStore x, KVStore y) {
    // The zero store has no "id"; reading one adds 0 to both copies only.
    return x.getIntAt("id") == y.getIntAt("id") &&
           x.getKVStoreMap().empty() == y.getKVStoreMap().empty();
  }
};
#undef VLT_KV_ACCESS

template <class Access>
class KVStoreMaps : public ::testing::Test {};
using AllMaps = ::testing::Types<BoolAccess, IntAccess, FloatAccess, StringAccess, WStringAccess,
                                 DataAccess, ContextAccess, StoreAccess>;
TYPED_TEST_SUITE(KVStoreMaps, AllMaps);

TYPED_TEST(KVStoreMaps, FirstReadOfAMissingKeyStoresItsDefault) {
  using A = TypeParam;
  KVStore store;
  EXPECT_TRUE(A::same(A::get(store, "x", A::a()), A::a()));
  EXPECT_TRUE(A::same(A::get(store, "x", A::b()), A::a()));
  EXPECT_TRUE(A::same(A::get(store, "x"), A::a()));

  EXPECT_TRUE(A::same(A::get(store, "y"), A::zero()));
  EXPECT_TRUE(A::same(A::get(store, "y", A::a()), A::zero()));
}

TYPED_TEST(KVStoreMaps, SetInsertsAndReplaces) {
  using A = TypeParam;
  KVStore store;
  A::set(store, "k", A::a());
  EXPECT_TRUE(A::same(A::get(store, "k", A::b()), A::a()));
  A::set(store, "k", A::b());
  EXPECT_TRUE(A::same(A::get(store, "k", A::a()), A::b()));
  // A set also replaces a default that an earlier read stored.
  EXPECT_TRUE(A::same(A::get(store, "d"), A::zero()));
  A::set(store, "d", A::a());
  EXPECT_TRUE(A::same(A::get(store, "d"), A::a()));
}

TYPED_TEST(KVStoreMaps, CopiesAreIndependent) {
  using A = TypeParam;
  KVStore original;
  A::set(original, "k", A::a());
  KVStore copy(original);
  A::set(copy, "k", A::b());
  EXPECT_TRUE(A::same(A::get(original, "k"), A::a()));
  EXPECT_TRUE(A::same(A::get(copy, "k"), A::b()));
}

TEST(KVStore, EachTypeHasItsOwnMap) {
  KVStore store;
  store.setIntAt("k", 1);
  store.setStringAt("k", "v");
  EXPECT_EQ(store.getIntAt("k"), 1);
  EXPECT_EQ(store.getStringAt("k"), "v");
  // The other six maps never saw "k".
  EXPECT_FALSE(store.getBoolAt("k"));
  EXPECT_EQ(store.getFloatAt("k"), 0.0f);
  EXPECT_EQ(store.getWStringAt("k"), L"");
  EXPECT_TRUE(store.getDataAt("k").empty());
  EXPECT_FALSE(store.getContextAt("k"));
  EXPECT_TRUE(store.getKVStoreAt("k").getKVStoreMap().empty());
}

TEST(KVStore, NestedStoresAreReachedInPlace) {
  KVStore parent;
  KVStore child;
  child.setIntAt("depth", 1);
  parent.setKVStoreAt("child", child);
  child.setIntAt("depth", 99);  // the parent holds its own copy
  EXPECT_EQ(parent.getKVStoreAt("child").getIntAt("depth"), 1);

  // Changes through the returned reference land in the parent, also a level deeper.
  parent.getKVStoreAt("child").getKVStoreAt("grandchild").setStringAt("name", "g");
  const KVStore::StoreMap& stores = parent.getKVStoreMap();
  ASSERT_EQ(stores.size(), 1u);
  KVStore copy = stores.at("child");
  EXPECT_EQ(copy.getKVStoreAt("grandchild").getStringAt("name"), "g");

  // Only the stores map is shown; the other maps are not part of it.
  parent.setIntAt("other", 3);
  EXPECT_EQ(parent.getKVStoreMap().size(), 1u);
}

TEST(KVStore, StoreCanHoldASnapshotOfItself) {
  KVStore store;
  store.setIntAt("n", 1);
  store.setKVStoreAt("self", store);
  store.setKVStoreAt("self", store);  // replaces the entry with a store that contains it
  KVStore& self = store.getKVStoreAt("self");
  EXPECT_EQ(self.getIntAt("n"), 1);
  EXPECT_EQ(self.getKVStoreAt("self").getIntAt("n"), 1);
  EXPECT_TRUE(self.getKVStoreAt("self").getKVStoreAt("self").getKVStoreMap().empty());

  KVStore other;
  KVStore& inserted = other.getKVStoreAt("self", other);  // default is the store itself
  EXPECT_TRUE(inserted.getKVStoreMap().empty());
}

TEST(KVStore, ContextsShareOwnership) {
  auto object = boost::make_shared<std::string>("opaque");
  KVStore store;
  store.setContextAt("ctx", object);
  EXPECT_EQ(object.use_count(), 2);
  {
    KVStore copy(store);
    EXPECT_EQ(object.use_count(), 3);
    EXPECT_EQ(copy.getContextAt("ctx").get(), object.get());
  }
  EXPECT_EQ(object.use_count(), 2);
  store.setContextAt("ctx", KVStore::Context());
  EXPECT_EQ(object.use_count(), 1);
}

}  // namespace
}  // namespace veltramonic
