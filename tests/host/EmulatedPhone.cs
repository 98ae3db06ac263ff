using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Text;
using System.Threading;
using System.Xml;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;

namespace Veltramonic.HostTests {

// One line the emulated phone wrote: a kind, then key=value fields (unescaped).
public sealed class PhoneLine {
  public string Kind = "(none)";
  public readonly Dictionary<string, string> Fields = new Dictionary<string, string>();
  public string Text = "";

  public string this[string key] {
    get { string value; return Fields.TryGetValue(key, out value) ? value : "(absent)"; }
  }

  public static PhoneLine Parse(string text) {
    var line = new PhoneLine { Text = text };
    var words = text.Split(' ');
    line.Kind = words[0];
    for (int i = 1; i < words.Length; i++) {
      int eq = words[i].IndexOf('=');
      if (eq > 0) line.Fields[words[i].Substring(0, eq)] = Unescape(words[i].Substring(eq + 1));
    }
    return line;
  }

  // %XX escapes stand for the bytes of UTF-8 text.
  static string Unescape(string value) {
    var bytes = new List<byte>();
    for (int i = 0; i < value.Length; i++) {
      if (value[i] == '%' && i + 2 < value.Length) {
        bytes.Add(Convert.ToByte(value.Substring(i + 1, 2), 16));
        i += 2;
      } else {
        bytes.AddRange(Encoding.UTF8.GetBytes(value[i].ToString()));
      }
    }
    return Encoding.UTF8.GetString(bytes.ToArray());
  }
}

// The emulated phone (veltramonic-phone) as a child process of the host: its peer map in a
// folder of its own, its control channel on standard input and output. Every wait is bounded.
// Dispose kills it if it has not ended by itself.
public sealed class EmulatedPhone : IDisposable {
  public const int PatienceMs = 30000;

  readonly Process process;
  readonly Thread reader;
  readonly List<PhoneLine> lines = new List<PhoneLine>();
  readonly List<bool> taken = new List<bool>();
  bool ended;

  public string PeerMapPath { get; private set; }

  const string PeerMapVariable = "VELTRAMONIC_PEER_MAP";
  const string Address = "00:11:22:33:44:55";

  // Runs `body` with a phone started with `arguments` and the peer map naming it; the phone is
  // killed and the variable cleared whatever happens.
  public static void With(string[] arguments, Action<EmulatedPhone> body) {
    var phone = new EmulatedPhone(arguments);
    try {
      Environment.SetEnvironmentVariable(PeerMapVariable, phone.PeerMapPath);
      body(phone);
    } finally {
      Environment.SetEnvironmentVariable(PeerMapVariable, null);
      phone.Dispose();
    }
  }

  // The phone's record, as a host makes it from its address.
  public static BluetoothPeer Peer() {
    using (var address = new CMacAddress(Address)) return new BluetoothPeer(address);
  }

  // The program's path, handed to the host tests in their configuration file beside the
  // library's.
  public static string ProgramPath() {
    var config = new XmlDocument();
    config.Load(AppDomain.CurrentDomain.SetupInformation.ConfigurationFile);
    var node = config.SelectSingleNode("/configuration/appSettings/add[@key='veltramonic-phone']/@value");
    if (node == null) throw new InvalidOperationException("no veltramonic-phone in the host tests' configuration");
    return node.Value;
  }

  // Starts the phone with `arguments` after --peer-map and waits for its "ready" line.
  public EmulatedPhone(params string[] arguments) {
    PeerMapPath = Path.Combine(Child.NewTempDir("phone"), "phone.map");
    var words = new List<string> { "--peer-map", PeerMapPath };
    words.AddRange(arguments);
    var psi = new ProcessStartInfo(ProgramPath(), string.Join(" ", words));
    psi.UseShellExecute = false;
    psi.RedirectStandardInput = true;
    psi.RedirectStandardOutput = true;
    psi.StandardOutputEncoding = new UTF8Encoding(false);
    process = Process.Start(psi);
    reader = new Thread(ReadLines) { IsBackground = true };
    reader.Start();
    if (WaitFor("ready").Kind != "ready") {
      Dispose();
      throw new InvalidOperationException("the phone did not report ready: " + Transcript());
    }
  }

  void ReadLines() {
    string text;
    while ((text = process.StandardOutput.ReadLine()) != null) {
      var line = PhoneLine.Parse(text);
      lock (lines) {
        lines.Add(line);
        taken.Add(false);
        Monitor.PulseAll(lines);
      }
    }
    lock (lines) {
      ended = true;
      Monitor.PulseAll(lines);
    }
  }

  // Sends one command and returns its answer ("ok ..." or "error ...").
  public PhoneLine Command(string command) {
    process.StandardInput.WriteLine(command);
    process.StandardInput.Flush();
    return WaitFor(null, l => l.Kind == "ok" || l.Kind == "error");
  }

  // The first line of `kind` (any kind for null) not taken by an earlier wait that `match`
  // accepts; a line of kind "(none)" when none comes in time.
  public PhoneLine WaitFor(string kind, Func<PhoneLine, bool> match = null) {
    var deadline = DateTime.UtcNow.AddMilliseconds(PatienceMs);
    lock (lines) {
      for (int next = 0;;) {
        for (; next < lines.Count; next++) {
          var line = lines[next];
          if (taken[next] || (kind != null && line.Kind != kind) || (match != null && !match(line))) continue;
          taken[next] = true;
          return line;
        }
        var left = deadline - DateTime.UtcNow;
        if (ended || left <= TimeSpan.Zero) return new PhoneLine();
        Monitor.Wait(lines, left);
        next = 0;
      }
    }
  }

  public string Transcript() {
    lock (lines) {
      var text = new StringBuilder();
      foreach (var line in lines) text.Append(line.Text).Append('\n');
      return text.ToString();
    }
  }

  public void Dispose() {
    try {
      if (!process.HasExited) process.Kill();
      process.WaitForExit(PatienceMs);
    } catch (InvalidOperationException) {
      // already gone
    }
    reader.Join(PatienceMs);
    process.Dispose();
  }
}

}
