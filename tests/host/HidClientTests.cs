using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Threading;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.input;

namespace Veltramonic.HostTests {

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

// A context that reports each named-key lookup the library makes (for every key down, on a
// phone of version 7 or later), without referring back to anything the test holds.
class CountingHostContext : HidHostContext {
  public readonly ManualResetEvent Looked = new ManualResetEvent(false);
  public override int mapVK(int namedKey) {
    Looked.Set();
    return base.mapVK(namedKey);
  }
}

// The phone's logical screen as a host measures it, reported when the library starts the
// provider.
class PhoneScreen : IRemoteMouseInfoProvider {
  readonly int width, height;
  public PhoneScreen(int width, int height) { this.width = width; this.height = height; }
  public override void start() { onLogicalDimensionsChanged.call(width, height, 1.0, 0); }
  public override void stop() {}
}

public static class HidClientTests {
  const string PhoneAddress = "00:11:22:33:44:55";

  // Runs `body` with a connected service, its context and the phone; the service is gone
  // (and its link closed) when it returns.
  static void WithService(Harness h, string osVersion, string[] phoneArguments,
                          Action<HidInputClient, HidHostContext, EmulatedPhone> body,
                          Action<KVStore> configure = null) {
    var completion = new WaitedCompletion();
    using (var phone = new EmulatedPhone(phoneArguments))
    using (var context = new HidHostContext())
    using (var configuration = new KVStore())
    using (var callback = new ErrorCodeCallback(completion)) {
      Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", phone.PeerMapPath);
      configuration.setStringAt("osVersion", osVersion);
      if (configure != null) configure(configuration);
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

  // The emulated phone's screen, and the host's input surface (HidHostContext).
  const int PhoneWidth = 1080, PhoneHeight = 2400, SurfaceWidth = 1000, SurfaceHeight = 600;

  // Hands the library a provider and drops every host reference to it.
  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
  static void StoreDroppedScreen(KVStore configuration, int width, int height) {
    new PhoneScreen(width, height).StoreIn(configuration);
  }

  // Gives the service a context and drops every host reference to it: what is left is a weak
  // reference, the context's lookup event, and its key signals reached without the proxy (the
  // signals' usual getters keep the context's proxy alive).
  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
  static SignalTwoIntCallback[] GiveDroppedContext(HidInputClient service, out WeakReference weak,
                                                   out ManualResetEvent looked) {
    var context = new CountingHostContext();
    service.setInputContext(context);
    weak = new WeakReference(context);
    looked = context.Looked;
    var native = IInputContext.getCPtr(context);
    return new[] { new SignalTwoIntCallback(InputPINVOKE.IInputContext_onKeyDown_get(native), false),
                   new SignalTwoIntCallback(InputPINVOKE.IInputContext_onKeyUp_get(native), false) };
  }

  // Clicks along a path over the input surface; the distances in phone pixels between where
  // each click landed on the phone and where the PC pointer was, sorted.
  static List<double> ClickAlongPath(HidHostContext context, EmulatedPhone phone) {
    var path = new[] { new[] { 500, 300 }, new[] { 0, 0 }, new[] { 1000, 600 }, new[] { 1000, 0 },
                       new[] { 0, 600 }, new[] { 250, 150 }, new[] { 750, 450 }, new[] { 120, 480 },
                       new[] { 880, 90 }, new[] { 333, 555 } };
    var errors = new List<double>();
    foreach (var p in path) {
      context.onMouseClickDown.call(IInputContext.eMouseButton.MOUSE_BUTTON_LEFT, p[0], p[1]);
      context.onMouseClickUp.call(IInputContext.eMouseButton.MOUSE_BUTTON_LEFT, p[0], p[1]);
      var click = phone.WaitFor("hid-click");
      if (click.Kind != "hid-click") break;
      double wantX = Math.Min((double)p[0] * PhoneWidth / SurfaceWidth, PhoneWidth - 1);
      double wantY = Math.Min((double)p[1] * PhoneHeight / SurfaceHeight, PhoneHeight - 1);
      double x = double.Parse(click["x"], System.Globalization.CultureInfo.InvariantCulture);
      double y = double.Parse(click["y"], System.Globalization.CultureInfo.InvariantCulture);
      errors.Add(Math.Sqrt((x - wantX) * (x - wantX) + (y - wantY) * (y - wantY)));
    }
    errors.Sort();
    return errors;
  }

  public static void Register(Harness h) {
    // The C++ end-to-end test measures the same path (hid_click_phone_test.cpp): every click
    // lands within two pixels of its aim.
    foreach (var row in new[] { new[] { PhoneWidth, PhoneHeight, 1 }, new[] { 720, 1600, 0 } }) {
      h.Run("HID service: clicks with a provider reporting " + row[0] + "x" + row[1] +
            (row[2] == 1 ? " land where the PC pointer was" : " miss"), () => {
        // The phone's 40 ms speed window: see hid_click_phone_test.cpp.
        WithService(h, "", new[] { "--hid-speed-window-ms", "40" }, (service, context, phone) => {
          var errors = ClickAlongPath(context, phone);
          h.Equal(10, errors.Count, "every click reached the phone");
          if (errors.Count == 0) return;
          double median = (errors[errors.Count / 2] + errors[(errors.Count - 1) / 2]) / 2;
          double worst = errors[errors.Count - 1];
          Console.WriteLine("  click error: median " + median + " px, worst " + worst + " px");
          if (row[2] == 1) {
            h.Check(median <= 2 && worst <= 3, "within 2 px (median) and 3 px (worst)");
          } else {
            h.Check(median > 2 && worst > 3, "a wrong logical size misses");
          }
        }, configuration => {
          StoreDroppedScreen(configuration, row[0], row[1]);
          // The host keeps no reference: only the configuration's and the service's holds keep
          // the provider alive until connect starts it, and until the service stops it.
          for (int i = 0; i < 3; i++) {
            GC.Collect();
            GC.WaitForPendingFinalizers();
          }
        });
      });
    }

    h.Run("HID service: a context the host dropped lives on while the service uses it", () => {
      var completion = new WaitedCompletion();
      using (var phone = new EmulatedPhone(new string[0]))
      using (var configuration = new KVStore())
      using (var callback = new ErrorCodeCallback(completion)) {
        Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", phone.PeerMapPath);
        configuration.setStringAt("osVersion", "8.1");
        using (var service = new HidInputClient(configuration))
        using (var address = new CMacAddress(PhoneAddress))
        using (var peer = new BluetoothPeer(address)) {
          WeakReference weak;
          ManualResetEvent looked;
          var keys = GiveDroppedContext(service, out weak, out looked);
          for (int i = 0; i < 3; i++) {
            GC.Collect();
            GC.WaitForPendingFinalizers();
          }
          h.Check(weak.IsAlive, "the service keeps the context the library holds");
          service.connect(peer, callback);
          h.Equal(0, completion.Wait(), "connect completes with success");
          keys[0].call(0x48, 0x23);
          keys[1].call(0x48, 0x23);
          h.Check(looked.WaitOne(30000), "the library looked the key up in the dropped context");
          h.Equal("h", phone.WaitFor("hid-key")["text"], "the key reached the phone");
        }
        Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", null);
      }
      completion.Dispose();
    });

    h.Run("HID service: typed text reaches the phone as its usages", () => {
      WithService(h, "", new string[0], (service, context, phone) => {
        h.Check(!phone.Transcript().Contains("hid-connected "), "connect alone makes no link");
        context.Type(0x48, 0x23);  // h
        context.Type(0x49, 0x17);  // i
        h.Equal("2", phone.WaitFor("hid-connected")["mode"], "relative mouse mode");
        var first = phone.WaitFor("hid-key");
        h.Equal("0x0b", first["usage"], "h's usage");
        h.Equal("h", first["text"], "h");
        h.Equal("i", phone.WaitFor("hid-key")["text"], "i");
      });
    });

    foreach (var row in new[] { new[] { "8.1", "gui+space" }, new[] { "6.0", "ctrl+space" } }) {
      h.Run("HID service: Ctrl + Space from the host on a phone of version " + row[0], () => {
        WithService(h, row[0], new string[0], (service, context, phone) => {
          context.onKeyDown.call(0x11, 0x1D);
          context.onKeyDown.call(0x20, 0x39);
          context.onKeyUp.call(0x20, 0x39);
          context.onKeyUp.call(0x11, 0x1D);
          h.Equal(row[1], phone.WaitFor("hid-combo")["keys"], "the combination on the phone");
        });
      });
    }

    h.Run("HID service: the idle timeout drops the link and the next key comes on a new one", () => {
      WithService(h, "", new string[0], (service, context, phone) => {
        service.setIdleTimeout(100);
        context.Type(0x48, 0x23);
        var first = phone.WaitFor("hid-connected");
        h.Equal("h", phone.WaitFor("hid-key")["text"], "h on the first link");
        h.Equal(first["link"], phone.WaitFor("hid-disconnected")["link"],
                "the idle link is closed");
        context.Type(0x49, 0x17);
        var second = phone.WaitFor("hid-connected");
        h.Check(second.Kind == "hid-connected" && second["link"] != first["link"],
                "a new link");
        var key = phone.WaitFor("hid-key");
        h.Equal("i", key["text"], "i");
        h.Equal(second["link"], key["link"], "i travels on the new link");
      });
    });

    h.Run("HID service: a phone that stops reading does not block the host's input calls", () => {
      WithService(h, "", new[] { "--fault", "hid:silent:3" }, (service, context, phone) => {
        context.Type(0x48, 0x23);
        h.Equal("h", phone.WaitFor("hid-key")["text"], "the first key is read");
        var watch = Stopwatch.StartNew();
        for (int n = 0; n < 20000; n++) context.Type(0x49, 0x17);
        h.Equal("hid-silent", phone.WaitFor("hid-silent").Kind, "the phone stopped reading");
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
