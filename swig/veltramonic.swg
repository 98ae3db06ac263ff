/* Typemaps and runtime shared by every export module.
 *
 * - Narrow strings cross as bytes; a null std::string argument is an empty string.
 * - Wide strings cross as NUL-terminated UTF-16 in both directions and are converted to and
 *   from the library's std::wstring here (wchar_t is 32-bit on Linux). The wide-string delegate
 *   takes one UTF-16 argument; the stock helper's extra registration export is left out.
 * - No C++ exception unwinds into the host: one escaping an operation becomes the module's
 *   pending application exception and the export returns its default result. */

#define SWIG_CSHARP_NO_WSTRING_HELPER
#define SWIG_CSHARP_NO_WSTRING_EXCEPTION_HELPER

%include <std_string.i>

/* Every module's proxies see the shared types of module common (codes, containers, families). */
%typemap(csimports) SWIGTYPE, SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [], SWIGTYPE (CLASS::*) "\nusing Veltramonic.Swig.common;\n"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;"
%pragma(csharp) imclassimports="using Veltramonic.Swig.common;"

%{
#include <string>
#include "core/common/text_encoding.h"
%}

/* ---- Narrow strings: null means empty ------------------------------------------------- */

%typemap(in) std::string %{ if ($input) $1.assign($input); %}
%typemap(in) const std::string & %{
  std::string $1_str($input ? $input : "");
  $1 = &$1_str;
%}
%typemap(directorout) std::string %{ if ($input) $result.assign($input); %}
%typemap(directorout, warning=SWIGWARN_TYPEMAP_THREAD_UNSAFE_MSG) const std::string & %{
  static std::string $1_str;
  $1_str = $input ? $input : "";
  $result = &$1_str;
%}

/* ---- Wide strings: UTF-16 across the boundary ---------------------------------------- */

%insert(runtime) %{
typedef void *(SWIGSTDCALL *SWIG_CSharpWStringHelperCallback)(const char16_t *);
static SWIG_CSharpWStringHelperCallback SWIG_csharp_wstring_callback = NULL;

#ifdef __cplusplus
extern "C"
#endif
SWIGEXPORT void SWIGSTDCALL SWIGRegisterWStringCallback_$module(SWIG_CSharpWStringHelperCallback callback) {
  SWIG_csharp_wstring_callback = callback;
}
%}

%{
static void *SWIG_csharp_make_wstring(const std::wstring &text) {
  return SWIG_csharp_wstring_callback(veltramonic::wideToUtf16(text).c_str());
}
%}

%pragma(csharp) imclasscode=%{
  protected class SWIGWStringHelper {
    [return: global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]
    public delegate string SWIGWStringDelegate(global::System.IntPtr message);
    static SWIGWStringDelegate wstringDelegate = new SWIGWStringDelegate(CreateWString);

    [global::System.Runtime.InteropServices.DllImport("$dllimport", EntryPoint="SWIGRegisterWStringCallback_$module")]
    public static extern void SWIGRegisterWStringCallback_$module(SWIGWStringDelegate wstringDelegate);

    static string CreateWString(global::System.IntPtr cString) {
      return global::System.Runtime.InteropServices.Marshal.PtrToStringUni(cString);
    }

    static SWIGWStringHelper() {
      SWIGRegisterWStringCallback_$module(wstringDelegate);
    }
  }

  static protected SWIGWStringHelper swigWStringHelper = new SWIGWStringHelper();
%}

%define VLT_WIDE_TEXT_CSHARP(TYPE)
%typemap(ctype, out="void *") TYPE "const char16_t *"
%typemap(imtype,
         inattributes="[global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]",
         outattributes="[return: global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]",
         directorinattributes="[global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]",
         directoroutattributes="[return: global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]"
         ) TYPE "string"
%typemap(cstype) TYPE "string"
%typemap(csin) TYPE "$csinput"
%typemap(csout, excode=SWIGEXCODE) TYPE {
    string ret = $imcall;$excode
    return ret;
  }
%typemap(csvarin, excode=SWIGEXCODE2) TYPE %{
    set {
      $imcall;$excode
    } %}
%typemap(csvarout, excode=SWIGEXCODE2) TYPE %{
    get {
      string ret = $imcall;$excode
      return ret;
    } %}
%typemap(csdirectorin) TYPE "$iminput"
%typemap(csdirectorout) TYPE "$cscall"
%typemap(typecheck) TYPE = char *;
%enddef

VLT_WIDE_TEXT_CSHARP(std::wstring)
VLT_WIDE_TEXT_CSHARP(const std::wstring &)
VLT_WIDE_TEXT_CSHARP(const wchar_t *)
VLT_WIDE_TEXT_CSHARP(wchar_t *)

namespace std {
%naturalvar wstring;
class wstring;
}

%typemap(in) std::wstring %{ $1 = veltramonic::utf16ToWide($input); %}
%typemap(in) const std::wstring & %{
  std::wstring $1_str(veltramonic::utf16ToWide($input));
  $1 = &$1_str;
%}
%typemap(out) std::wstring %{ $result = SWIG_csharp_make_wstring($1); %}
%typemap(out) const std::wstring & %{ $result = SWIG_csharp_make_wstring(*$1); %}
%typemap(directorin) std::wstring, const std::wstring & %{
  $input = SWIG_csharp_make_wstring($1);
%}
%typemap(directorout) std::wstring %{ $result = veltramonic::utf16ToWide($input); %}
%typemap(directorout, warning=SWIGWARN_TYPEMAP_THREAD_UNSAFE_MSG) const std::wstring & %{
  static std::wstring $1_str;
  $1_str = veltramonic::utf16ToWide($input);
  $result = &$1_str;
%}

/* A const wchar_t* parameter is valid for the call only. */
%typemap(in) const wchar_t *, wchar_t * %{
  std::wstring $1_str(veltramonic::utf16ToWide($input));
  $1 = ($1_ltype)$1_str.c_str();
%}
%typemap(out) const wchar_t *, wchar_t * %{
  $result = $1 ? SWIG_csharp_make_wstring(std::wstring($1)) : 0;
%}

/* ---- Null references: the host's texts ------------------------------------------------ */

/* "<type> const & type is null" for objects passed by reference or by value. */
%typemap(in, canthrow=1) SWIGTYPE & %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  } %}
%typemap(in, canthrow=1) SWIGTYPE ($&1_type argp) %{ argp = ($&1_ltype)$input;
  if (!argp) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type const & type is null", 0);
    return $null;
  }
  $1 = *argp; %}

/* ---- Exceptions ---------------------------------------------------------------------- */

%exception %{
  try {
    $action
  } catch (const std::exception &e) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, e.what());
    return $null;
  } catch (...) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, "unknown exception");
    return $null;
  }
%}
