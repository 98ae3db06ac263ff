#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace veltramonic {

// A typed key-value store: eight independent maps, one per value type, so the same key may hold
// an int and a string at once. Sessions take their configuration as a store.
//
// A get never fails: reading a missing key stores the given default (or the type's zero value)
// under it, so every later read of that key returns that first default.
class KVStore {
 public:
  // The host hands over objects this library does not know; only their ownership is shared.
  using Context = boost::shared_ptr<void>;
  using Data = std::vector<uint8_t>;
  using StoreMap = std::map<std::string, KVStore>;

  void setBoolAt(const std::string& key, bool value);
  bool getBoolAt(const std::string& key, bool defaultValue);
  bool getBoolAt(const std::string& key);

  void setIntAt(const std::string& key, int value);
  int getIntAt(const std::string& key, int defaultValue);
  int getIntAt(const std::string& key);

  void setFloatAt(const std::string& key, float value);
  float getFloatAt(const std::string& key, float defaultValue);
  float getFloatAt(const std::string& key);

  void setStringAt(const std::string& key, const std::string& value);
  std::string getStringAt(const std::string& key, const std::string& defaultValue);
  std::string getStringAt(const std::string& key);

  void setWStringAt(const std::string& key, const std::wstring& value);
  std::wstring getWStringAt(const std::string& key, const std::wstring& defaultValue);
  std::wstring getWStringAt(const std::string& key);

  void setDataAt(const std::string& key, const Data& value);
  Data getDataAt(const std::string& key, const Data& defaultValue);
  Data getDataAt(const std::string& key);

  void setContextAt(const std::string& key, const Context& value);
  Context getContextAt(const std::string& key, const Context& defaultValue);
  Context getContextAt(const std::string& key);

  // Stores a copy of the whole nested store.
  void setKVStoreAt(const std::string& key, const KVStore& value);
  // The nested store itself, valid while this store lives and the key is not removed.
  KVStore& getKVStoreAt(const std::string& key, const KVStore& defaultValue);
  KVStore& getKVStoreAt(const std::string& key);

  StoreMap& getKVStoreMap();

 private:
  std::map<std::string, bool> bools_;
  std::map<std::string, int> ints_;
  std::map<std::string, std::string> strings_;
  std::map<std::string, std::wstring> wideStrings_;
  StoreMap stores_;
  std::map<std::string, Context> contexts_;
  std::map<std::string, Data> data_;
  std::map<std::string, float> floats_;
};

}  // namespace veltramonic
