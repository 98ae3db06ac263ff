using System;
using System.Diagnostics;
using System.IO;
using Veltramonic.Swig.common;

// The host's first steps with the library: load it, let the proxies register their delegates,
// configure logging, write a few lines and show where they went.
public static class Smoke {
  public static int Main(string[] args) {
    string folder = args.Length > 0 ? args[0] : "";
    Common.set_log_header("Veltramonic smoke run");
    Common.set_log_name_prefix("smoke_");
    Common.set_log_folder(folder);
    Common.set_log_level(1);

    Common.tarnwell_log(2, "SmokeHost", "host loaded the library and registered its delegates");
    // The host passes no arguments: one conversion gets a null argument, the rest stay literal.
    Common.tarnwell_log_fmt(2, "SmokeHost", "host formats expand safely: [%d] [%s] [%n]");
    using (var code = new SmsErrors().getErrorCode(20016)) {
      Common.tarnwell_log(3, "SmokeHost", "an error code reads: " + code.message());
    }

    string path = Common.get_log_directory() + Common.get_log_name();
    Console.WriteLine("log level: " + Common.get_log_level());
    Console.WriteLine("log file: " + path);
    if (!File.Exists(path)) {
      Console.WriteLine("the log file could not be created (see the message above)");
      return 1;
    }
    // The file grows across runs: show this run's lines, from its start line on. Share the
    // file with the library, which keeps it open for appending.
    string start = "STARTING INSTANCE pid=" + Process.GetCurrentProcess().Id.ToString("D6");
    using (var stream = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
    using (var reader = new StreamReader(stream)) {
      string content = reader.ReadToEnd();
      int from = content.LastIndexOf(start, StringComparison.Ordinal);
      from = from < 0 ? 0 : content.LastIndexOf('\n', from) + 1;
      Console.WriteLine("--- " + Path.GetFileName(path) + " (this run)");
      Console.Write(content.Substring(from));
    }
    return 0;
  }
}
