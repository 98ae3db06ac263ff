/* General containers of module common: the vectors and maps of SWIG's C# library, with these
 * changes to what the stock templates generate:
 *
 * - WStringVector has no equality group (Contains, IndexOf, LastIndexOf, Remove), as the host
 *   expects of it; the stock specialisation for std::wstring would add one.
 * - GetRange(1, INT_MAX) and the like are "invalid range", not an int overflow.
 * - A map's get_next_key past the last key raises argument-out-of-range "iterator" and leaves the
 *   iterator where it is, instead of reading past the end.
 * - Maps have getKeys(), all keys in ascending order as a new vector.
 *
 * Errors reach the host as SWIG's stock exception typemaps raise them: std::out_of_range as
 * argument-out-of-range (no message, the text as parameter name), std::invalid_argument as an
 * argument exception (the text as message). Every check runs before the container is touched. */

%include <stdint.i>
%include <std_vector.i>
%include <std_map.i>

%{
#include <climits>
#include "core/common/kv_store.h"
%}

/* ---- Vectors ------------------------------------------------------------------------------ */

/* The stock GetRange, RemoveRange and Reverse(index, count) compute index + count as int; when
   both are valid numbers whose sum overflows, the range cannot fit any vector, so it is refused
   before the stock code adds them. Only these three take this parameter pair. */
%typemap(check, canthrow=1) (int index, int count) %{
  if ($1 >= 0 && $2 >= 0 && $1 > INT_MAX - $2) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, "invalid range", "");
    return $null;
  }
%}

%ignore std::vector< std::wstring >::Contains;
%ignore std::vector< std::wstring >::IndexOf;
%ignore std::vector< std::wstring >::LastIndexOf;
%ignore std::vector< std::wstring >::Remove;
/* The stock proxy still declares IList<string>; its three equality members are met on the C#
   side, through the exports the vector does have, and stay off the public surface. */
%typemap(cscode) std::vector< std::wstring > %{
  int global::System.Collections.Generic.IList<string>.IndexOf(string value) {
    for (int i = 0; i < Count; i++) {
      if (string.Equals(getitemcopy(i), value)) return i;
    }
    return -1;
  }

  bool global::System.Collections.Generic.ICollection<string>.Contains(string value) {
    return ((global::System.Collections.Generic.IList<string>)this).IndexOf(value) >= 0;
  }

  bool global::System.Collections.Generic.ICollection<string>.Remove(string value) {
    int index = ((global::System.Collections.Generic.IList<string>)this).IndexOf(value);
    if (index < 0) return false;
    RemoveAt(index);
    return true;
  }
%}

%template(ByteVector) std::vector< uint8_t >;
%template(IntVector) std::vector< int >;
%template(UintVector) std::vector< unsigned int >;
%template(StringVector) std::vector< std::string >;
%template(WStringVector) std::vector< std::wstring >;

%clear (int index, int count);

/* ---- Maps --------------------------------------------------------------------------------- */

namespace veltramonic {
class KVStore;
}

/* The iterator trio is public in the proxies: it is the host's way to walk a map's keys. */
%define VLT_MAP(Name, K, T)
%ignore std::map< K, T >::get_next_key;
%rename(get_next_key) std::map< K, T >::vltNextKey;
%csmethodmodifiers std::map< K, T >::create_iterator_begin "public";
%csmethodmodifiers std::map< K, T >::vltNextKey "public";
%csmethodmodifiers std::map< K, T >::destroy_iterator "public";
%newobject std::map< K, T >::getKeys;
%extend std::map< K, T > {
  %apply void *VOID_INT_PTR { std::map< K, T >::iterator *iterator }
  const K &vltNextKey(std::map< K, T >::iterator *iterator) throw(std::out_of_range) {
    if (*iterator == $self->end()) throw std::out_of_range("iterator");
    return (*iterator)++->first;
  }
  std::vector< K > *getKeys() const {
    std::vector< K > *keys = new std::vector< K >();
    keys->reserve($self->size());
    for (std::map< K, T >::const_iterator it = $self->begin(); it != $self->end(); ++it) {
      keys->push_back(it->first);
    }
    return keys;
  }
}
%template(Name) std::map< K, T >;
%enddef

VLT_MAP(MapStringString, std::string, std::string)
VLT_MAP(MapStringWString, std::string, std::wstring)
VLT_MAP(MapWStringString, std::wstring, std::string)
VLT_MAP(MapWstringWstring, std::wstring, std::wstring)
VLT_MAP(MapUintWString, unsigned int, std::wstring)
VLT_MAP(KVStoreMap, std::string, veltramonic::KVStore)
