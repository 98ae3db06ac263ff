using System;
using Veltramonic.Swig.common;

// A C# program compiled against the installed assembly of proxies: it loads the installed
// library through them and reads back what it set.
public static class Consumer {
  public static int Main() {
    int failures = 0;
    Common.set_log_name_prefix("consumer_");
    Common.set_log_level(3);
    // The log file is named at its first line.
    Common.tarnwell_log(3, "Consumer", "the installed library is loaded");
    failures += Check("log name", Common.get_log_name(), "consumer_tarnwell.uwp.log");
    failures += Check("log level", Common.get_log_level().ToString(), "3");
    using (var code = new SmsErrors().getErrorCode(20014)) {
      failures += Check("error text", code.message(),
                        "'Category: struct veltramonic::SmsErrors, Message: Error code - RequestFailure'");
    }
    Console.WriteLine(failures == 0 ? "csharp consumer: ok" : "csharp consumer: " + failures + " failed");
    return failures == 0 ? 0 : 1;
  }

  static int Check(string what, string got, string expected) {
    if (got == expected) {
      return 0;
    }
    Console.WriteLine(what + ": got '" + got + "', expected '" + expected + "'");
    return 1;
  }
}
