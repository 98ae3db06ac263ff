using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Threading;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.input;

namespace Veltramonic.HostTests {

// The emulated phone in a process of its own: its peer map in a folder of its own, its control
// lines read as they come. Every wait is bounded.
class EmulatedPhone : IDisposable {
  readonly Process process;
  readonly string dir;
  readonly List<string> lines = new List<string>();
  readonly List<bool> taken = new List<bool>();
  public readonly string PeerMap;

  public EmulatedPhone(string program, string arguments) {
    dir = Path.Combine(Path.GetTempPath(), "vlt-hid-" + Guid.NewGuid().ToString("N"));
    Directory.CreateDirectory(dir);
    PeerMap = Path.Combine(dir, "peers.map");
    var psi = new ProcessStartInfo(program, "--peer-map \"" + PeerMap + "\" " + arguments);
    psi.UseShellExecute = false;
    psi.RedirectStandardInput = true;
    psi.RedirectStandardOutput = true;
    process = Process.Start(psi);
    process.OutputDataReceived += (sender, e) => {
      if (e.Data == null) return;
      lock (lines) {
        lines.Add(e.Data);
        taken.Add(false);
        Monitor.PulseAll(lines);
      }
    };
    process.BeginOutputReadLine();
  }

  // The first line of `kind` that no earlier wait took, or null after 20 s.
  public string WaitFor(string kind) {
    var deadline = DateTime.UtcNow.AddSeconds(20);
    lock (lines) {
      for (;;) {
        for (int i = 0; i < lines.Count; i++) {
          if (!taken[i] && (lines[i] == kind || lines[i].StartsWith(kind + " ", StringComparison.Ordinal))) {
            taken[i] = true;
            return lines[i];
          }
        }
        var left = deadline - DateTime.UtcNow;
        if (left <= TimeSpan.Zero) return null;
        Monitor.Wait(lines, left);
      }
    }
  }

  public bool Seen(string kind) {
    lock (lines) return lines.Exists(l => l.StartsWith(kind + " ", StringComparison.Ordinal));
  }

  // The value of `key` in a line of "kind key=value ...", or "(absent)".
  public static string Field(string line, string key) {
    if (line == null) return "(absent)";
    foreach (var token in line.Split(' ')) {
      if (token.StartsWith(key + "=", StringComparison.Ordinal)) return token.Substring(key.Length + 1);
    }
    return "(absent)";
  }

  public void Dispose() {
    process.StandardInput.Close();
    if (!process.WaitForExit(10000)) process.Kill();
    process.Dispose();
    try { Directory.Delete(dir, true); } catch (IOException) {}
  }
}

// Completes once, from whichever library thread.
class WaitedCompletion : ErrorCodeCallbackImpl {
  readonly ManualResetEvent done = new ManualResetEvent(false);
  int code = -1;
  public override void pin() {}
  public override bool unpin() { return false; }
  public override void call(error_code result) {
    code = result.value();
    result.Dispose();
    done.Set();
  }
  // The code, or -2 when nothing came in 30 s.
  public int Wait() { return done.WaitOne(30000) ? code : -2; }
}

// The host's input surface as the HID service sees it. The left Windows key is the extended
// scan code E0 5B, carried as DB.
class HidHostContext : IInputContext {
  public override int convertVKCodeToUnicode(int vkCode) { return 0; }
  public override int mapVK(int namedKey) { return new[] { 0x20, 0x11, 0x5B }[namedKey]; }
  public override int mapScan(int namedKey) { return new[] { 0x39, 0x1D, 0xDB }[namedKey]; }
  public override void lockSystemMouse() {}
  public override void unlockSystemMouse(int x, int y) {}
  public override int getSystemMouseSpeed() { return DEFAULT_MOUSE_SPEED; }
  public override bool screenToInputSurface(IInputContext.Point point) { return true; }
  public override bool inputSurfaceToScreen(IInputContext.Point point) { return true; }
  public override bool getInputSurfaceRectWithinScreen(IInputContext.Rect rect) {
    rect.left = 0; rect.top = 0; rect.right = 1000; rect.bottom = 600;
    return true;
  }
  public override void setCaptureMouseExclusively() {}
  public override void releaseCaptureMouseExclusively() {}

  public void Type(int vk, int scan) {
    onKeyDown.call(vk, scan);
    onKeyUp.call(vk, scan);
  }
}

public static class HidClientTests {
  const string PhoneAddress = "00:11:22:33:44:55";

  // Runs `body` with a connected service, its context and the phone; the service is gone
  // (and its link closed) when it returns.
  static void WithService(Harness h, string osVersion, string phoneArguments,
                          Action<HidInputClient, HidHostContext, EmulatedPhone> body) {
    var program = Environment.GetEnvironmentVariable("VLT_PHONE_PATH");
    h.Check(program != null && File.Exists(program), "VLT_PHONE_PATH names the emulated phone");
    if (program == null) return;
    var completion = new WaitedCompletion();
    using (var phone = new EmulatedPhone(program, phoneArguments))
    using (var context = new HidHostContext())
    using (var configuration = new KVStore())
    using (var callback = new ErrorCodeCallback(completion)) {
      h.Check(phone.WaitFor("ready") != null, "the phone is ready");
      Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", phone.PeerMap);
      configuration.setStringAt("osVersion", osVersion);
      using (var service = new HidInputClient(configuration))
      using (var address = new CMacAddress(PhoneAddress))
      using (var peer = new BluetoothPeer(address)) {
        service.setInputContext(context);
        service.connect(peer, callback);
        h.Equal(0, completion.Wait(), "connect completes with success");
        body(service, context, phone);
      }
      Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", null);
    }
    completion.Dispose();
  }

  public static void Register(Harness h) {
    h.Run("HID service: typed text reaches the phone as its usages", () => {
      WithService(h, "", "", (service, context, phone) => {
        h.Check(!phone.Seen("hid-connected"), "connect alone makes no link");
        context.Type(0x48, 0x23);  // h
        context.Type(0x49, 0x17);  // i
        h.Equal("2", EmulatedPhone.Field(phone.WaitFor("hid-connected"), "mode"), "relative mouse mode");
        var first = phone.WaitFor("hid-key");
        h.Equal("0x0b", EmulatedPhone.Field(first, "usage"), "h's usage");
        h.Equal("h", EmulatedPhone.Field(first, "text"), "h");
        h.Equal("i", EmulatedPhone.Field(phone.WaitFor("hid-key"), "text"), "i");
      });
    });

    foreach (var row in new[] { new[] { "8.1", "gui+space" }, new[] { "6.0", "ctrl+space" } }) {
      h.Run("HID service: Ctrl + Space from the host on a phone of version " + row[0], () => {
        WithService(h, row[0], "", (service, context, phone) => {
          context.onKeyDown.call(0x11, 0x1D);
          context.onKeyDown.call(0x20, 0x39);
          context.onKeyUp.call(0x20, 0x39);
          context.onKeyUp.call(0x11, 0x1D);
          h.Equal(row[1], EmulatedPhone.Field(phone.WaitFor("hid-combo"), "keys"), "the combination on the phone");
        });
      });
    }

    h.Run("HID service: the idle timeout drops the link and the next key comes on a new one", () => {
      WithService(h, "", "", (service, context, phone) => {
        service.setIdleTimeout(100);
        context.Type(0x48, 0x23);
        var first = phone.WaitFor("hid-connected");
        h.Equal("h", EmulatedPhone.Field(phone.WaitFor("hid-key"), "text"), "h on the first link");
        h.Equal(EmulatedPhone.Field(first, "link"), EmulatedPhone.Field(phone.WaitFor("hid-disconnected"), "link"),
                "the idle link is closed");
        context.Type(0x49, 0x17);
        var second = phone.WaitFor("hid-connected");
        h.Check(second != null && EmulatedPhone.Field(second, "link") != EmulatedPhone.Field(first, "link"),
                "a new link");
        var key = phone.WaitFor("hid-key");
        h.Equal("i", EmulatedPhone.Field(key, "text"), "i");
        h.Equal(EmulatedPhone.Field(second, "link"), EmulatedPhone.Field(key, "link"), "i travels on the new link");
      });
    });

    h.Run("HID service: a phone that stops reading does not block the host's input calls", () => {
      WithService(h, "", "--fault hid:silent:3", (service, context, phone) => {
        context.Type(0x48, 0x23);
        h.Equal("h", EmulatedPhone.Field(phone.WaitFor("hid-key"), "text"), "the first key is read");
        var watch = Stopwatch.StartNew();
        for (int n = 0; n < 20000; n++) context.Type(0x49, 0x17);
        h.Check(phone.WaitFor("hid-silent") != null, "the phone stopped reading");
        var completion = new WaitedCompletion();
        using (var callback = new ErrorCodeCallback(completion)) {
          service.disconnect(callback);
          h.Equal(0, completion.Wait(), "the service still answers");
        }
        completion.Dispose();
        h.Check(watch.Elapsed < TimeSpan.FromSeconds(60), "the input calls returned");
      });
    });
  }
}

}
