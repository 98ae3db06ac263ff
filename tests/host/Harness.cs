using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;

namespace Veltramonic.HostTests {

// A minimal runner: named checks, failures collected, one closing line "N passed, N failed".
// A test that makes no check fails: it could not have caught anything.
public class Harness {
  int passed;
  int checks;
  int failedTests;
  readonly List<string> failures = new List<string>();
  string current = "";

  // How long the tests' objects may take to go once they end (library threads drop their last
  // copies of host objects a moment after the host's calls return; sanitizer builds are slow).
  public static readonly TimeSpan DefaultLiveObjectBound = TimeSpan.FromSeconds(20);
  // How long a child that should end by itself may take (generous: it starts a runtime and a
  // phone).
  public const int ChildExitBoundMs = 60000;

  public void Run(string name, Action body) {
    // VLT_HOST_ONLY=a|b runs only the tests whose names contain one of the parts.
    var only = Environment.GetEnvironmentVariable("VLT_HOST_ONLY");
    if (!string.IsNullOrEmpty(only) && !only.Split('|').Any(part => name.Contains(part))) return;
    current = name;
    // VLT_HOST_VERBOSE=1 names each test as it starts: a native crash then shows where it was.
    if (Environment.GetEnvironmentVariable("VLT_HOST_VERBOSE") != null) Console.Error.WriteLine("RUN " + name);
    int before = failures.Count;
    int checksBefore = checks;
    Veltramonic.Swig.LiveObjects.Scope = name;
    try {
      body();
    } catch (Exception e) {
      failures.Add(name + ": unexpected " + e.GetType().Name + ": " + e.Message);
    }
    Veltramonic.Swig.LiveObjects.Scope = "";
    if (failures.Count == before && checks == checksBefore) {
      failures.Add(name + ": made no check");
    }
    if (failures.Count == before) {
      passed++;
    } else {
      failedTests++;
      Console.WriteLine("FAIL " + name);
    }
  }

  public void Check(bool condition, string what) {
    checks++;
    if (!condition) failures.Add(current + ": " + what);
  }

  public void Equal<T>(T expected, T actual, string what) {
    checks++;
    if (!EqualityComparer<T>.Default.Equals(expected, actual)) {
      failures.Add(current + ": " + what + ": expected [" + expected + "], got [" + actual + "]");
    }
  }

  // Runs body, which must raise an exception of type E whose message starts with prefix.
  public void Throws<E>(Action body, string prefix, string what) where E : Exception {
    checks++;
    try {
      body();
      failures.Add(current + ": " + what + ": no exception");
    } catch (E e) {
      if (!e.Message.StartsWith(prefix, StringComparison.Ordinal)) {
        failures.Add(current + ": " + what + ": message [" + e.Message + "] does not start with [" + prefix + "]");
      }
    } catch (Exception e) {
      failures.Add(current + ": " + what + ": wrong exception " + e.GetType().Name + ": " + e.Message);
    }
  }

  // The library objects made since `before` and still owned by a proxy once everything the
  // tests left to the collector has been collected: "" when there are none. Checked once at the
  // end, not after each test: the runtime scans stacks conservatively, and a stale copy of a
  // reference in the frames right above a test can keep its objects a while.
  public static string LiveObjectsLeft(HashSet<IntPtr> before, TimeSpan bound) {
    var left = Veltramonic.Swig.LiveObjects.SettleSince(before, bound);
    return left.Count == 0 ? "" : "library objects still owned by the host: " + string.Join(", ", left);
  }

  public int Finish() {
    var left = LiveObjectsLeft(new HashSet<IntPtr>(), DefaultLiveObjectBound);
    if (left != "") {
      failures.Add("end of the tests: " + left);
      failedTests++;
      Console.WriteLine("FAIL end of the tests: live objects");
    }
    Child.RemoveTempDirs();
    foreach (var f in failures) Console.WriteLine("  " + f);
    Console.WriteLine(passed + " passed, " + failedTests + " failed");
    return failedTests == 0 ? 0 : 1;
  }
}

// Runs this program again as a child in a fresh process (logging fixes its file at a process's
// first line), with TMPDIR pointing at a folder of the scenario's own.
public static class Child {
  public static string Run(string scenario, string tmpDir, out int exitCode) {
    return Run(scenario, tmpDir, out exitCode, Timeout.Infinite);
  }

  // The same with a bound on the child's life: a child still running after `boundMs` is killed
  // and reported with exit code -1.
  public static string Run(string scenario, string tmpDir, out int exitCode, int boundMs) {
    var self = System.Reflection.Assembly.GetExecutingAssembly().Location;
    var psi = new ProcessStartInfo("mono", "--debug \"" + self + "\" --scenario " + scenario);
    psi.UseShellExecute = false;
    psi.RedirectStandardOutput = true;
    psi.StandardOutputEncoding = new System.Text.UTF8Encoding(false);
    psi.EnvironmentVariables["TMPDIR"] = tmpDir;
    using (var p = Process.Start(psi)) {
      var output = p.StandardOutput.ReadToEndAsync();
      if (!p.WaitForExit(boundMs)) {
        p.Kill();
        p.WaitForExit();
        exitCode = -1;
        return output.Result + "(still running after " + boundMs + " ms: killed)";
      }
      exitCode = p.ExitCode;
      return output.Result;
    }
  }

  static readonly List<string> tempDirs = new List<string>();

  public static void RemoveTempDirs() {
    foreach (var dir in tempDirs) {
      try { Directory.Delete(dir, true); } catch (IOException) {}
    }
    tempDirs.Clear();
  }

  public static string NewTempDir(string stem) {
    var baseDir = Environment.GetEnvironmentVariable("TMPDIR");
    if (string.IsNullOrEmpty(baseDir)) baseDir = "/tmp";
    var dir = Path.Combine(baseDir, "vlt-host-" + stem + "-" + Guid.NewGuid().ToString("N").Substring(0, 8));
    Directory.CreateDirectory(dir);
    tempDirs.Add(dir);
    return dir;
  }
}

}
