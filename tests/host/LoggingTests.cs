using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;
using Veltramonic.Swig.common;

namespace Veltramonic.HostTests {

// Each scenario runs in a child process of its own; the parent checks what it printed and
// the log file it left behind.
public static class LoggingScenarios {
  public const string Folder = "sub\U0001F600\u00e9";

  static void Print(string key, object value) { Console.WriteLine(key + "=" + value); }

  public static int Run(string name) {
    Console.OutputEncoding = new UTF8Encoding(false);
    switch (name) {
      case "main":
        Common.set_log_header("HEADER LINE");
        Common.set_log_name_prefix("a_");
        Common.set_log_name_suffix("_b");
        Print("before-dir", Common.get_log_directory());
        Print("before-name", Common.get_log_name());
        Common.set_log_level(1);
        Common.tarnwell_log(0, "HostTag", "trace hidden");
        Common.tarnwell_log(1, "HostTag", "debug shown");
        Common.tarnwell_log_fmt(2, "HostTag", "fmt %s|%d|%n|%%");
        Common.tarnwell_log_fmt(3, "HostTag", "no conversions at all");
        Common.tarnwell_log_private(3, "HostTag", "secret-while-off");
        Common.set_log_enable_private(true);
        Print("private", Common.get_log_enable_private());
        Common.tarnwell_log_private(3, "HostTag", "secret-while-on");
        Common.tarnwell_log_private_fmt(4, "HostTag", "private fmt %d");
        Common.set_log_level(1);
        Common.set_log_level(100);
        Print("level-after-100", Common.get_log_level());
        Common.set_log_level(-1);
        Print("level-after-minus-1", Common.get_log_level());
        Common.set_log_level(2);
        Common.set_log_directory("/nowhere");
        Print("dir", Common.get_log_directory());
        Print("name", Common.get_log_name());
        return 0;
      case "folder":
        Common.set_log_folder(Folder);
        Common.set_log_level(1);
        Common.tarnwell_log(1, "HostTag", "in folder \u00e9\U0001F600");
        Print("dir", Common.get_log_directory());
        return 0;
      case "disabled":
        Common.set_disable_file_log(true);
        Common.set_log_level(1);
        Common.tarnwell_log(1, "HostTag", "nowhere to go");
        Print("name", Common.get_log_name());
        return 0;
      case "initial":
        Common.tarnwell_log(5, "HostTag", "hidden at off");
        Print("level", Common.get_log_level());
        return 0;
    }
    Console.Error.WriteLine("unknown scenario " + name);
    return 2;
  }
}

public static class LoggingTests {
  static readonly Regex Stamp = new Regex(
      @"^\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \| tid:\d+ \| (?<name>[^|]+) \| (?<level>[a-z]+)\]: (?<text>.*)$");

  static Dictionary<string, string> Values(string output) {
    var values = new Dictionary<string, string>();
    foreach (var line in output.Split('\n')) {
      int eq = line.IndexOf('=');
      if (eq > 0) values[line.Substring(0, eq)] = line.Substring(eq + 1);
    }
    return values;
  }

  static Dictionary<string, string> RunScenario(Harness h, string scenario, string dir) {
    int exit;
    var output = Child.Run(scenario, dir, out exit);
    h.Equal(0, exit, scenario + " exit code");
    return Values(output);
  }

  // The log's lines, each checked to end in CR LF and split into (logger, level, text).
  static List<Match> Lines(Harness h, string content, int skipHeaderLines) {
    var result = new List<Match>();
    h.Check(content.EndsWith("\r\n"), "file ends with CR LF");
    var lines = content.Split(new[] { "\r\n" }, StringSplitOptions.None);
    for (int i = skipHeaderLines; i < lines.Length - 1; i++) {
      h.Check(lines[i].IndexOf('\n') < 0, "no bare LF in line " + i);
      var m = Stamp.Match(lines[i]);
      h.Check(m.Success, "line " + i + " has the stamp: " + lines[i]);
      if (m.Success) result.Add(m);
    }
    return result;
  }

  static bool Has(List<Match> lines, string name, string level, string text) {
    return lines.Exists(m => m.Groups["name"].Value == name && m.Groups["level"].Value == level &&
                             m.Groups["text"].Value == text);
  }

  static bool Mentions(List<Match> lines, string fragment) {
    return lines.Exists(m => m.Groups["text"].Value.Contains(fragment));
  }

  public static void Register(Harness h) {
    h.Run("logging: levels, private path, names, header and line format", () => {
      var dir = Child.NewTempDir("main");
      var v = RunScenario(h, "main", dir);
      h.Equal("", v["before-dir"], "directory before the first line");
      h.Equal("", v["before-name"], "name before the first line");
      h.Equal("True", v["private"], "private flag");
      h.Equal("6", v["level-after-100"], "100 clamps to 6");
      h.Equal("6", v["level-after-minus-1"], "-1 clamps to 6");
      h.Equal(dir + "/", v["dir"], "directory from TMPDIR");
      h.Equal("a_tarnwell.uwp_b.log", v["name"], "name with prefix and suffix");

      var path = Path.Combine(dir, "a_tarnwell.uwp_b.log");
      h.Check(File.Exists(path), "log file exists at " + path);
      if (!File.Exists(path)) return;
      var content = File.ReadAllText(path, Encoding.UTF8);
      h.Check(content.StartsWith("HEADER LINE\r\n"), "file begins with the header");
      var lines = Lines(h, content, 1);
      h.Check(lines.Count > 0 && lines[0].Groups["text"].Value.StartsWith("STARTING INSTANCE pid="),
              "first line starts the instance");
      h.Check(Regex.IsMatch(lines[0].Groups["text"].Value, @"^STARTING INSTANCE pid=\d{6,}, level = 1$"),
              "start line: " + (lines.Count > 0 ? lines[0].Groups["text"].Value : ""));
      h.Check(Has(lines, "HostTag", "debug", "debug shown"), "debug line");
      h.Check(!Mentions(lines, "trace hidden"), "trace below the level is not written");
      h.Check(Has(lines, "HostTag", "info", "fmt (null)|%d|%n|%"),
              "host format: one null argument, the rest literal");
      h.Check(Has(lines, "HostTag", "warning", "no conversions at all"), "format without conversions");
      h.Check(!Mentions(lines, "secret-while-off"), "private line while private is off");
      h.Check(Has(lines, "logger", "critical", "Changing log private from 0 to 1"), "private change line");
      h.Check(Has(lines, "ALL__HostTag", "warning", "secret-while-on"), "private line");
      h.Check(Has(lines, "ALL__HostTag", "error", "private fmt 0"), "private format line");
      h.Check(!Mentions(lines, "Changing log level from 1 to 1"), "unchanged level writes nothing");
      h.Check(Has(lines, "logger", "critical", "Changing log level from 6 to 2"), "level change line");
      var last = lines[lines.Count - 1].Groups["text"].Value;
      h.Check(Regex.IsMatch(last, @"^STOPPING INSTANCE pid=\d{6,}$"), "last line stops the instance: " + last);
    });

    h.Run("logging: folder with non-BMP characters round-trips as UTF-16", () => {
      var dir = Child.NewTempDir("folder");
      var folder = Path.Combine(dir, LoggingScenarios.Folder);
      Directory.CreateDirectory(folder);
      var v = RunScenario(h, "folder", dir);
      h.Equal(folder + "/", v["dir"], "directory");
      var path = Path.Combine(folder, "tarnwell.uwp.log");
      h.Check(File.Exists(path), "log file in the folder");
      if (File.Exists(path)) {
        var lines = Lines(h, File.ReadAllText(path, Encoding.UTF8), 1);
        h.Check(Has(lines, "HostTag", "debug", "in folder \u00e9\U0001F600"), "line text in UTF-8");
      }
    });

    h.Run("logging: file logging disabled before the first line", () => {
      var dir = Child.NewTempDir("disabled");
      var v = RunScenario(h, "disabled", dir);
      h.Equal("tarnwell.uwp.log", v["name"], "name is still computed");
      h.Equal(0, Directory.GetFiles(dir, "*.log").Length, "no log file");
    });

    h.Run("logging: at the initial level the file exists and stays empty", () => {
      var dir = Child.NewTempDir("initial");
      var v = RunScenario(h, "initial", dir);
      h.Equal("6", v["level"], "initial level");
      var path = Path.Combine(dir, "tarnwell.uwp.log");
      h.Check(File.Exists(path), "file created by the first line");
      if (File.Exists(path)) h.Equal(0L, new FileInfo(path).Length, "file length");
    });
  }
}

}
