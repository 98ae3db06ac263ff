/*
 * Keeps eight typed maps and reads or writes one of them per call. Setters overwrite through
 * operator[] or insert_or_assign, while every two-argument getter goes through valueOrInsert,
 * which inserts the default for a missing key and returns the stored value. The one-argument
 * getters forward to those with a value-initialised default. Scalars, strings, data and contexts
 * come back as copies, but nested stores come back by reference, so changes made through
 * getKVStoreAt land in this store.
 */
#include "core/common/kv_store.h"

#include <utility>

namespace veltramonic {
namespace {

// try_emplace leaves a present value alone and builds the default only when the key is new.
template <class Map, class Value>
typename Map::mapped_type& valueOrInsert(Map& map, const std::string& key, const Value& value) {
  // The result is a reference into the map; inserting other keys into a std::map leaves it valid,
  // and the by-value getters copy it out on return.
  return map.try_emplace(key, value).first->second;
}

}  // namespace

void KVStore::setBoolAt(const std::string& key, bool value) {
  bools_[key] = value;
}
bool KVStore::getBoolAt(const std::string& key, bool defaultValue) {
  return valueOrInsert(bools_, key, defaultValue);
}
bool KVStore::getBoolAt(const std::string& key) {
  return getBoolAt(key, false);
}

void KVStore::setIntAt(const std::string& key, int value) {
  ints_[key] = value;
}
int KVStore::getIntAt(const std::string& key, int defaultValue) {
  // Trace: getIntAt("n", 5) on a new key stores and returns 5; a later getIntAt("n", 9) still
  // returns 5 because try_emplace finds the key, and only setIntAt changes it.
  return valueOrInsert(ints_, key, defaultValue);
}
int KVStore::getIntAt(const std::string& key) {
  return getIntAt(key, 0);
}

void KVStore::setFloatAt(const std::string& key, float value) {
  floats_[key] = value;
}
float KVStore::getFloatAt(const std::string& key, float defaultValue) {
  return valueOrInsert(floats_, key, defaultValue);
}
float KVStore::getFloatAt(const std::string& key) {
  return getFloatAt(key, 0.0f);
}

void KVStore::setStringAt(const std::string& key, const std::string& value) {
  strings_[key] = value;
}
std::string KVStore::getStringAt(const std::string& key, const std::string& defaultValue) {
  return valueOrInsert(strings_, key, defaultValue);
}
std::string KVStore::getStringAt(const std::string& key) {
  return getStringAt(key, std::string());
}

void KVStore::setWStringAt(const std::string& key, const std::wstring& value) {
  wideStrings_[key] = value;
}
std::wstring KVStore::getWStringAt(const std::string& key, const std::wstring& defaultValue) {
  return valueOrInsert(wideStrings_, key, defaultValue);
}
std::wstring KVStore::getWStringAt(const std::string& key) {
  return getWStringAt(key, std::wstring());
}

void KVStore::setDataAt(const std::string& key, const Data& value) {
  data_[key] = value;
}
KVStore::Data KVStore::getDataAt(const std::string& key, const Data& defaultValue) {
  return valueOrInsert(data_, key, defaultValue);
}
KVStore::Data KVStore::getDataAt(const std::string& key) {
  return getDataAt(key, Data());
}

void KVStore::setContextAt(const std::string& key, const Context& value) {
  contexts_[key] = value;
}
KVStore::Context KVStore::getContextAt(const std::string& key, const Context& defaultValue) {
  return valueOrInsert(contexts_, key, defaultValue);
}
KVStore::Context KVStore::getContextAt(const std::string& key) {
  return getContextAt(key, Context());
}

void KVStore::setKVStoreAt(const std::string& key, const KVStore& value) {
  // Copy first: the value may be this store or one nested in it, and assigning straight into
  // the map would copy a store while it is being changed.
  KVStore copy(value);
  stores_.insert_or_assign(key, std::move(copy));
}
KVStore& KVStore::getKVStoreAt(const std::string& key, const KVStore& defaultValue) {
  return valueOrInsert(stores_, key, defaultValue);
}
KVStore& KVStore::getKVStoreAt(const std::string& key) {
  // The temporary KVStore() is copied into stores_ before the reference is returned, so the
  // reference outlives the temporary.
  return getKVStoreAt(key, KVStore());
}

KVStore::StoreMap& KVStore::getKVStoreMap() {
  // Erasing a key through this map also ends any reference that getKVStoreAt returned for it.
  return stores_;
}

}  // namespace veltramonic
