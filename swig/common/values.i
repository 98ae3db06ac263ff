/* KVStore and CMacAddress. Declared here rather than taken from the headers, so that the types
 * are spelled as the host's argument-null texts expect and nothing meant for library code only
 * becomes an export. */

%{
#include "core/common/kv_store.h"
#include "core/common/mac_address.h"
%}

/* A context crosses as an opaque value that the host reads without owning it (no export could
   free it): a slot of the calling thread keeps the context alive and stays valid until that
   thread's next call of the operation. */
%typemap(out) boost::shared_ptr< void > %{
  static thread_local boost::shared_ptr< void > slot;
  slot = $1;
  $result = (void *)&slot;
%}
%typemap(csout, excode=SWIGEXCODE) boost::shared_ptr< void > {
    $&csclassname ret = new $&csclassname($imcall, false);$excode
    return ret;
  }

/* The nested stores are handed out in place: the parent's proxy stays alive with them. */
VLT_BORROWED_RESULT(veltramonic::KVStore &, veltramonic::KVStore::getKVStoreAt)
VLT_BORROWED_RESULT(%arg(std::map< std::string, veltramonic::KVStore > &), veltramonic::KVStore::getKVStoreMap)

namespace veltramonic {

/* Each get<T>At(key, default) comes before get<T>At(key): __SWIG_0 takes the default. */
%define VLT_KV_TYPE(Name, In, Out)
  void set##Name##At(const std::string &key, In value);
  Out get##Name##At(const std::string &key, In defaultValue);
  Out get##Name##At(const std::string &key);
%enddef

class KVStore {
 public:
  KVStore();
  KVStore(const KVStore &other);
  ~KVStore();

  VLT_KV_TYPE(Bool, bool, bool)
  VLT_KV_TYPE(Int, int, int)
  VLT_KV_TYPE(Float, float, float)
  VLT_KV_TYPE(String, const std::string &, std::string)
  VLT_KV_TYPE(WString, const std::wstring &, std::wstring)
  VLT_KV_TYPE(Data, const std::vector< uint8_t > &, std::vector< uint8_t >)
  VLT_KV_TYPE(Context, boost::shared_ptr< void > const &, boost::shared_ptr< void >)
  /* The nested store is handed out in place: a borrowed handle. */
  VLT_KV_TYPE(KVStore, const KVStore &, KVStore &)

  std::map< std::string, veltramonic::KVStore > &getKVStoreMap();
};

class CMacAddress {
 public:
  CMacAddress();
  CMacAddress(const CMacAddress &other);
  CMacAddress(const std::string &text);
  CMacAddress(uint64_t value);
  virtual ~CMacAddress();
  uint64_t getUllAddress() const;
  std::wstring getStdStringAddress() const;
  bool isEmpty() const;
};

}  // namespace veltramonic
