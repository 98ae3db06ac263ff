using System;
using System.Globalization;
using System.Reflection;
using System.Runtime.InteropServices;
using Veltramonic.Swig.obex;

namespace Veltramonic.HostTests {

public static class ObexTimeTests {
  // 20230102T030405 in Arabic-Indic digits, with the Latin T.
  const string ArabicIndic = "\u0662\u0660\u0662\u0663\u0660\u0661\u0660\u0662T\u0660\u0663\u0660\u0664\u0660\u0665";

  // The parsed time is an opaque value to the host. Boost's ptime is one 64-bit count of
  // microseconds, so differences between two results show that the right times came back.
  static long Ticks(string text) {
    var time = ObexTime.obexTimeToPosixTime(text);
    var handle = SWIGTYPE_p_boost__posix_time__ptime.getCPtr(time).Handle;
    if (handle == IntPtr.Zero) throw new InvalidOperationException("no value for " + text);
    return Marshal.ReadInt64(handle);
  }

  static string LocalStamp(DateTime time) {
    return time.ToString("yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture);
  }

  public static void Register(Harness h) {
    h.Run("obex time: static exports only", () => {
      h.Equal(0, typeof(ObexTime).GetConstructors().Length, "no public constructor");
      foreach (var name in new[] { "new_ObexTime", "delete_ObexTime" }) {
        h.Check(typeof(ObexPINVOKE).GetMethod(name, BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public) == null,
                "no export " + name);
      }
    });

    h.Run("obex time: cleanup, parse and now", () => {
      h.Equal("20230102T030405", ObexTime.cleanupObexTimeString(ArabicIndic), "Arabic-Indic digits");
      h.Equal("\u06F1\u06F2 x\U0001F600".Length, ObexTime.cleanupObexTimeString("\u06F1\u06F2 x\U0001F600").Length, "length kept");
      h.Equal("12 x\U0001F600", ObexTime.cleanupObexTimeString("\u06F1\u06F2 x\U0001F600"), "Extended Arabic-Indic; other text kept");

      long stamp = Ticks("20230102T030405");
      h.Equal(stamp, Ticks(ArabicIndic), "the same time from Arabic-Indic digits");
      h.Equal(1000000L, Ticks("20230102T030406") - stamp, "one second later");
      h.Equal(86400L * 1000000L, Ticks("20230103T030405") - stamp, "one day later");
      long invalid = Ticks("garbage");
      h.Equal(invalid, Ticks(""), "every malformed text is not-a-date-time");
      h.Equal(invalid, Ticks("garbage"), "also from the cache");
      h.Check(invalid != stamp, "not-a-date-time is not a time");

      foreach (int offset in new[] { 0, 3600, -60 }) {
        var before = LocalStamp(DateTime.Now.AddSeconds(offset));
        var now = ObexTime.getNowDateTime(offset);
        var after = LocalStamp(DateTime.Now.AddSeconds(offset));
        h.Check(string.CompareOrdinal(before, now) <= 0 && string.CompareOrdinal(now, after) <= 0,
                "offset " + offset + ": " + before + " <= " + now + " <= " + after);
      }
    });
  }
}

}
