/* Typemaps and runtime shared by every export module.
 *
 * - Narrow strings cross as bytes; a null std::string argument is an empty string.
 * - Wide strings cross as NUL-terminated UTF-16 in both directions and are converted to and
 *   from the library's std::wstring here (wchar_t is 32-bit on Linux). The wide-string delegate
 *   takes one UTF-16 argument; the stock helper's extra registration export is left out, and
 *   the registration export also hands the host the library's keeper of host failures.
 * - No C++ exception unwinds into the host: one escaping an operation becomes the module's
 *   pending application exception and the export returns its default result.
 * - No host exception unwinds into the library: a director's dispatch catches it, and the
 *   director raises it in C++ (veltramonic::HostFailure) once the host has returned (the
 *   dispatch and the director are finished by host_boundary.py after SWIG has run).
 * - Once the host's runtime shuts down, proxies finalized at shutdown release nothing, and the
 *   library stops calling into the host (veltramonic::hostExited()).
 * - Borrowed results (VLT_BORROWED_RESULT, VLT_BORROWED_MEMBER) keep their owner's proxy alive
 *   for as long as the host holds them. */

%include <std_string.i>

/* Every module's proxies see the shared types of module common (codes, containers, families). */
%typemap(csimports) SWIGTYPE, SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [], SWIGTYPE (CLASS::*) "\nusing Veltramonic.Swig.common;\n"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;"
%pragma(csharp) imclassimports="using Veltramonic.Swig.common;"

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
#include <string>
#include "core/common/host_function.h"
#include "core/common/host_state.h"
#include "core/common/io_worker.h"
#include "core/common/text_encoding.h"

typedef void *(SWIGSTDCALL *SWIG_CSharpWStringHelperCallback)(const char16_t *);
typedef void (SWIGSTDCALL *SWIG_CSharpHostFailureKeeper)(const char16_t *);
typedef bool (SWIGSTDCALL *SWIG_CSharpLibraryThreadQuery)();
typedef void (SWIGSTDCALL *SWIG_CSharpReceiveKeeperCallback)(SWIG_CSharpHostFailureKeeper, SWIG_CSharpLibraryThreadQuery);
static SWIG_CSharpWStringHelperCallback SWIG_csharp_wstring_callback = NULL;

/* The text of a host exception that a director's dispatch caught on this thread, waiting for
   the director to raise it once the host has returned. */
static thread_local bool SWIG_csharp_host_failed = false;
static thread_local std::u16string SWIG_csharp_host_failure;

static void SWIGSTDCALL SWIG_csharp_keep_host_failure(const char16_t *text) {
  SWIG_csharp_host_failed = true;
  SWIG_csharp_host_failure = text ? text : u"";
}

/* True on a thread of the library's own: no call from the host is under way on it. */
static bool SWIGSTDCALL SWIG_csharp_on_library_thread() {
  return !veltramonic::HostCallScope::active();
}

/* Called right after every director upcall. */
static void SWIG_csharp_rethrow_host_failure() {
  if (SWIG_csharp_host_failed) {
    SWIG_csharp_host_failed = false;
    std::u16string text;
    text.swap(SWIG_csharp_host_failure);
    throw veltramonic::HostFailure(veltramonic::wideToUtf8(veltramonic::utf16ToWide(text)));
  }
}

/* The host registers its wide-string maker and receives the failure keeper; it registers none
   when its runtime shuts down, after which the library makes no further calls into it. */
#ifdef __cplusplus
extern "C"
#endif
SWIGEXPORT void SWIGSTDCALL SWIGRegisterWStringCallback_$module(SWIG_CSharpWStringHelperCallback callback,
                                                                SWIG_CSharpReceiveKeeperCallback receiveKeeper) {
  if (!callback) {
    veltramonic::markHostExited();
    /* The runtime waits at its exit for every library thread that ever called into it. */
    veltramonic::IoWorker::stopEveryLoop();
    return;
  }
  SWIG_csharp_wstring_callback = callback;
  if (receiveKeeper) {
    receiveKeeper(&SWIG_csharp_keep_host_failure, &SWIG_csharp_on_library_thread);
  }
}

static void *SWIG_csharp_make_wstring(const std::wstring &text) {
  return SWIG_csharp_wstring_callback(veltramonic::wideToUtf16(text).c_str());
}
%}

%pragma(csharp) imclasscode=%{
  protected class SWIGWStringHelper {
    [return: global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]
    public delegate string SWIGWStringDelegate(global::System.IntPtr message);
    public delegate void SWIGHostFailureKeeper([global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)] string text);
    [return: global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.I1)]
    public delegate bool SWIGLibraryThreadQuery();
    public delegate void SWIGReceiveKeeperDelegate(global::System.IntPtr keeper, global::System.IntPtr libraryThreadQuery);
    static SWIGWStringDelegate wstringDelegate = new SWIGWStringDelegate(CreateWString);
    static SWIGReceiveKeeperDelegate receiveKeeperDelegate = new SWIGReceiveKeeperDelegate(ReceiveKeeper);
    internal static SWIGHostFailureKeeper keeper;
    internal static SWIGLibraryThreadQuery onLibraryThread;

    [global::System.Runtime.InteropServices.DllImport("$dllimport", EntryPoint="SWIGRegisterWStringCallback_$module")]
    public static extern void SWIGRegisterWStringCallback_$module(SWIGWStringDelegate wstringDelegate, SWIGReceiveKeeperDelegate receiveKeeper);

    static string CreateWString(global::System.IntPtr cString) {
      return global::System.Runtime.InteropServices.Marshal.PtrToStringUni(cString);
    }

    static void ReceiveKeeper(global::System.IntPtr function, global::System.IntPtr libraryThreadQuery) {
      keeper = (SWIGHostFailureKeeper)global::System.Runtime.InteropServices.Marshal.GetDelegateForFunctionPointer(function, typeof(SWIGHostFailureKeeper));
      onLibraryThread = (SWIGLibraryThreadQuery)global::System.Runtime.InteropServices.Marshal.GetDelegateForFunctionPointer(libraryThreadQuery, typeof(SWIGLibraryThreadQuery));
    }

    static SWIGWStringHelper() {
      SWIGRegisterWStringCallback_$module(wstringDelegate, receiveKeeperDelegate);
      // From here on the runtime may finalize anything in any order: the library must not call in.
      global::System.AppDomain.CurrentDomain.ProcessExit += (sender, args) => SWIGRegisterWStringCallback_$module(null, null);
    }
  }

  static protected SWIGWStringHelper swigWStringHelper = new SWIGWStringHelper();

  // A director's dispatch hands the library the exception that host code threw, instead of
  // letting it unwind through the library's frames.
  internal static void SWIGKeepHostFailure(global::System.Exception e) {
    var keep = SWIGWStringHelper.keeper;
    if (keep != null) keep(e.GetType().Name + ": " + e.Message);
  }

  // A thread of the library's that calls into the host is attached to the runtime as a
  // foreground thread, and the runtime would wait for it at exit (it never ends while its
  // session lives): every dispatch marks such a thread background on its first call.
  [global::System.ThreadStatic] static bool swigThreadKnown;

  internal static void SWIGEnterFromLibrary() {
    if (swigThreadKnown) return;
    var query = SWIGWStringHelper.onLibraryThread;
    if (query == null || !query()) return;
    global::System.Threading.Thread.CurrentThread.IsBackground = true;
    swigThreadKnown = true;
  }

  // Borrowed results keep their owner alive for as long as the host holds them.
  static readonly global::System.Runtime.CompilerServices.ConditionalWeakTable<object, object> swigOwners =
      new global::System.Runtime.CompilerServices.ConditionalWeakTable<object, object>();

  internal static void SWIGKeepOwner(object borrowed, object owner) {
    if (borrowed != null && owner != null) swigOwners.Add(borrowed, owner);
  }

  // What an implementation the host derives from knows of the library's holds on it: how many
  // owners pinned it, the GC handle that its default pin takes, and a Dispose that came while
  // the library still held it (the release then waits for the last unpin).
  internal sealed class SWIGHostPin {
    int holds;
    int pins;
    bool releaseDeferred;
    global::System.Runtime.InteropServices.GCHandle self;

    public void Pin(object implementation) {
      lock (this) {
        if (pins++ == 0) self = global::System.Runtime.InteropServices.GCHandle.Alloc(implementation);
      }
    }

    public void Unpin() {
      lock (this) {
        if (pins > 0 && --pins == 0) self.Free();
      }
    }

    public void Hold() { lock (this) { holds++; } }

    // Returns true when the host disposed of the implementation while the library held it and
    // this was the last hold: the library deletes it then.
    public bool Release() {
      lock (this) {
        if (holds > 0) holds--;
        return holds == 0 && releaseDeferred;
      }
    }

    // Returns true when the library holds the implementation: its release must wait.
    public bool DeferRelease() {
      lock (this) {
        if (holds > 0) releaseDeferred = true;
        return holds > 0;
      }
    }
  }
%}

/* Proxies finalized once the runtime shuts down (it finalizes reachable objects too, in any
   order) release nothing: the process is ending, and the object may be in use by another one
   still to be finalized. */
%typemap(csdisposing, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") SWIGTYPE {
    lock(this) {
      if (swigCPtr.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwn) {
          swigCMemOwn = false;
          if (disposing || !global::System.Environment.HasShutdownStarted) {
            $imcall;
          }
        }
        swigCPtr = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
    }
  }

%typemap(csdisposing_derived, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") SWIGTYPE {
    lock(this) {
      if (swigCPtr.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwn) {
          swigCMemOwn = false;
          if (disposing || !global::System.Environment.HasShutdownStarted) {
            $imcall;
          }
        }
        swigCPtr = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
      base.Dispose(disposing);
    }
  }

/* A result that points into its owner (SWIG's reference idiom): the owner's proxy stays alive
   while the host holds the result. METHOD is the qualified operation name. */
%define VLT_BORROWED_RESULT(TYPE, METHOD)
%typemap(csout, excode=SWIGEXCODE) TYPE METHOD {
    $csclassname ret = new $csclassname($imcall, false);$excode
    $imclassname.SWIGKeepOwner(ret, this);
    return ret;
  }
%enddef

/* The getter of a member handed out in place, for the typemap patterns given: the member's
   proxy keeps its owner's proxy alive. */
%define VLT_BORROWED_GETTER(...)
%typemap(csvarout, excode=SWIGEXCODE2) __VA_ARGS__ %{
    get {
      global::System.IntPtr cPtr = $imcall;
      $csclassname ret = (cPtr == global::System.IntPtr.Zero) ? null : new $csclassname(cPtr, false);$excode
      $imclassname.SWIGKeepOwner(ret, this);
      return ret;
    } %}
%enddef

/* The same for a member handed out in place (a signal field of a session or record). MEMBER is
   the member's plain name: every member of that type and name gets the rule. */
%define VLT_BORROWED_MEMBER(TYPE, MEMBER)
VLT_BORROWED_GETTER(TYPE MEMBER, TYPE *MEMBER)
%enddef

/* A record's field handed out in place (a container or structure member of a plain record):
   the getter is VLT_BORROWED_MEMBER's, so the field's proxy keeps the record's proxy alive and
   a host that drops the record and keeps the field never reads freed memory. The setter copies
   the host's value in and refuses a null one ("<type> const & type is null"). Every field of
   TYPE in the module gets the rule. */
%define VLT_RECORD_CONTAINER_FIELD(TYPE)
%typemap(memberin, canthrow=1) TYPE %{
  if (!$input) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type const & type is null", 0);
    return;
  }
  /* arg1 is SWIG's name for the record in every setter: a null record makes it do nothing. */
  if (arg1) $1 = *$input;
%}
VLT_BORROWED_GETTER(TYPE, TYPE *)
%enddef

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
/* The host reads a director's wide argument during the call only: it gets the UTF-16 text in
   place, which the library frees when the call returns. */
%typemap(directorin) std::wstring, const std::wstring & %{
  std::u16string $1_utf16(veltramonic::wideToUtf16($1));
  $input = (void *)$1_utf16.c_str();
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

/* The guard marks the thread as inside a call from the host: host code that fails under it
   comes back to the host as this pending exception (veltramonic::callHost). */
%exception %{
  try {
    veltramonic::HostCallScope swigHostCall;
    $action
  } catch (const std::exception &e) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, e.what());
    return $null;
  } catch (...) {
    SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, "unknown exception");
    return $null;
  }
%}
