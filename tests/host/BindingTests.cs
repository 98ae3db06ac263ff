using System;
using Veltramonic.Swig.common;
using Veltramonic.Swig.probe;

namespace Veltramonic.HostTests {

// The crossing rules shared by every module, seen through the probe module's typemaps.
public static class BindingTests {
  // U+1F600 (a surrogate pair in UTF-16), U+00E9, U+4E2D and a lone high surrogate.
  const string NonBmp = "a\U0001F600b";
  const string Mixed = "\u00e9\u4e2d\U0001F600z";
  const string LoneSurrogate = "x\ud800y";

  public static void Register(Harness h) {
    h.Run("binding: wide strings round-trip as UTF-16", () => {
      foreach (var text in new[] { "", "plain", NonBmp, Mixed, LoneSurrogate }) {
        h.Equal(text, Probe.echoWide(text), "const& " + text);
        h.Equal(text, Probe.echoWideByValue(text), "by value " + text);
      }
      h.Equal(3, Probe.wideLength(NonBmp), "a non-BMP character is one code point inside");
      h.Equal(4, Probe.wideLength(Mixed), "mixed text");
    });

    h.Run("binding: narrow strings cross as bytes", () => {
      h.Equal("hello", Probe.echoNarrow("hello"), "const&");
      h.Equal("hello", Probe.echoNarrowByValue("hello"), "by value");
    });

    h.Run("binding: null string arguments become empty strings", () => {
      h.Equal("", Probe.echoNarrow(null), "narrow const&");
      h.Equal("", Probe.echoNarrowByValue(null), "narrow by value");
      h.Equal("", Probe.echoWide(null), "wide const&");
      h.Equal("", Probe.echoWideByValue(null), "wide by value");
      h.Equal(0, Probe.wideLength(null), "wide length");
    });

    h.Run("binding: exceptions become pending host exceptions", () => {
      h.Throws<ApplicationException>(() => Probe.throwStandard("disk on fire"), "disk on fire",
                                     "std::exception");
      h.Throws<ApplicationException>(() => Probe.throwOther(), "unknown exception", "other");
      // Nothing stays pending: the next call is clean.
      h.Equal("ok", Probe.echoNarrow("ok"), "call after an exception");
    });

    h.Run("binding: logging exports without a file", () => {
      h.Equal(1, Common.get_log_max_index(), "max index");
    });
  }
}

}
