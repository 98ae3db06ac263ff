using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Veltramonic.Swig.avstack_base;
using Veltramonic.Swig.common;
using Veltramonic.Swig.input;
using Veltramonic.Swig.probe;

namespace Veltramonic.HostTests {

// The host's input surface: a 1000 x 600 area at (100, 50) of the screen.
class HostInputContext : IInputContext {
  public readonly List<string> Calls = new List<string>();
  public override int convertVKCodeToUnicode(int vkCode) { return vkCode == 0x41 ? 'a' : 0; }
  public override int mapVK(int namedKey) { return new[] { 0x20, 0x11, 0x5B }[namedKey]; }
  public override int mapScan(int namedKey) { return new[] { 0x39, 0x1D, 0x5B }[namedKey]; }
  public override void lockSystemMouse() { Calls.Add("lock"); }
  public override void unlockSystemMouse(int x, int y) { Calls.Add("unlock " + x + "," + y); }
  public override int getSystemMouseSpeed() { return 14; }
  public override bool screenToInputSurface(IInputContext.Point point) {
    point.x -= 100;
    point.y -= 50;
    return true;
  }
  public override bool inputSurfaceToScreen(IInputContext.Point point) { return false; }
  public override bool getInputSurfaceRectWithinScreen(IInputContext.Rect rect) {
    rect.left = 100; rect.top = 50; rect.right = 1100; rect.bottom = 650;
    return true;
  }
  public override void setCaptureMouseExclusively() { Calls.Add("capture"); }
  public override void releaseCaptureMouseExclusively() { Calls.Add("release"); }
}

// A context that implements nothing: the library's calls reach no host delegate.
class BareInputContext : IInputContext {}

class SeenMouse : MouseEventImpl {
  readonly List<string> seen;
  public SeenMouse(List<string> seen) { this.seen = seen; }
  public override void call(IInputContext.eMouseButton button, int x, int y) {
    seen.Add("click " + button + " " + x + "," + y);
  }
}

class SeenPointer : PointerEventImpl {
  readonly List<string> seen;
  public SeenPointer(List<string> seen) { this.seen = seen; }
  public override void call(IInputContext.ePointerType type, uint id, int x, int y, bool flag) {
    seen.Add("pointer " + type + " id=" + id + " " + x + "," + y + " " + flag);
  }
}

class SeenTwoInts : TwoIntCallbackImpl {
  readonly List<string> seen;
  readonly string name;
  public SeenTwoInts(List<string> seen, string name) { this.seen = seen; this.name = name; }
  public override void call(int a, int b) { seen.Add(name + " " + a + "," + b); }
}

class SeenText : WStringCallbackImpl {
  readonly List<string> seen;
  public SeenText(List<string> seen) { this.seen = seen; }
  public override void call(string text) { seen.Add("text " + text); }
}

// The host's end of the input chain: it reads each event buffer as the phone link would, on
// whatever thread delivers it (the keyboard's come from a worker of the library's).
class HostInputTarget : IMediaElement {
  readonly object guard = new object();
  readonly List<string> pointer = new List<string>();
  readonly List<string> keys = new List<string>();

  public string Pointer { get { lock (guard) return string.Join("|", pointer); } }
  public string Keys { get { lock (guard) return string.Join("|", keys); } }

  public override void onFrame(IMediaBuffer buffer) {
    var bytes = new byte[buffer.getSize()];
    Marshal.Copy(buffer.map(), bytes, 0, bytes.Length);
    byte type = buffer.getType();
    buffer.Dispose();
    lock (guard) {
      if (type == 9) keys.Add(Key(bytes));
      else pointer.Add(type == 10 ? Mouse(bytes) : type == 28 ? Touch(bytes) : "type " + type);
    }
  }

  static int Int(byte[] b, int at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; }

  // x and y in network byte order at 0 and 4, the record code at 8.
  static string Mouse(byte[] b) { return "mouse " + Int(b, 0) + "," + Int(b, 4) + " code " + b[8]; }
  // The pointer id at 0, x and y in network byte order at 4 and 8, the record code at 12.
  static string Touch(byte[] b) { return "touch " + b[0] + " " + Int(b, 4) + "," + Int(b, 8) + " code " + b[12]; }
  // The scan code at 0, down (0) or up (1) at 1, the extra word's bytes at 4.
  static string Key(byte[] b) {
    return "key " + b[0].ToString("X2") + (b[1] == 0 ? " down " : " up ") + BitConverter.ToString(b, 4, 4);
  }
}

public static class InputSourceTests {
  static KVStore SourceConfiguration(int typeFlags, string osVersion) {
    var configuration = new KVStore();
    using (var format = new InputFormat(0, 2, 0, typeFlags))
    using (var stored = format.getAsKVStore())
      configuration.setKVStoreAt("input", stored);
    if (osVersion != null) configuration.setStringAt("osVersion", osVersion);
    return configuration;
  }

  public static void Register(Harness h) {
    // Type flag 1: the absolute mouse, and keys that type a character are sent as that character.
    h.Run("input source: the host's context drives the absolute mouse source", () => {
      using (var context = new HostInputContext())
      using (var target = new HostInputTarget())
      using (var configuration = SourceConfiguration(1, null))
      using (var source = new InputSourceProbe(configuration, context, target)) {
        source.start();
        // Input-surface positions (1000 x 600) for the mouse, screen positions for pointers.
        context.onMouseClickDown.call(IInputContext.eMouseButton.MOUSE_BUTTON_LEFT, 100, 450);
        context.onAbsoluteMouseMove.call(1200, -5);
        context.onMouseClickUp.call(IInputContext.eMouseButton.MOUSE_BUTTON_LEFT, 1000, 600);
        context.onRelativeMouseWheel.call(2);
        context.onRelativeMouseWheel.call(-1);
        context.onPointerDown.call(IInputContext.ePointerType.POINTER_TYPE_TOUCH, 3u, 900, 500, false);
        context.onPointerUpdate.call(IInputContext.ePointerType.POINTER_TYPE_PEN, 3u, 600, 350, false);
        context.onPointerUpdate.call(IInputContext.ePointerType.POINTER_TYPE_OTHER, 3u, 600, 350, false);
        context.onPointerUp.call(IInputContext.ePointerType.POINTER_TYPE_TOUCH, 3u, 900, 500, false);
        h.Equal("mouse 6553,49151 code 2|mouse 65535,0 code 0|mouse 65535,65535 code 1|" +
                "mouse 0,2 code 5|mouse 0,-1 code 6|" +
                "touch 3 52428,49151 code 2|touch 3 32767,32767 code 0|touch 3 52428,49151 code 1",
                target.Pointer,
                "scaled to 0..65535 and clamped, the wheel both ways, touches from screen positions, other pointers dropped");
        h.Equal("capture|release|capture|release", string.Join("|", context.Calls),
                "the mouse is captured while a button or a touch is down");

        var beforeStop = target.Pointer;
        source.stop();
        context.onAbsoluteMouseMove.call(10, 10);
        h.Equal(beforeStop, target.Pointer, "nothing after stop");
        h.Equal(0u, (uint)context.onAbsoluteMouseMove.num_slots(), "stop disconnects from the context");
      }
    });

    h.Run("input source: the host's key signals reach the target from the keyboard's worker", () => {
      using (var context = new HostInputContext())
      using (var target = new HostInputTarget())
      using (var configuration = SourceConfiguration(1, null))
      using (var source = new InputSourceProbe(configuration, context, target)) {
        source.start();
        context.onKeyDown.call(0x41, 0x1E);  // types 'a'
        context.onKeyUp.call(0x41, 0x1E);
        context.onKeyDown.call(0x11, 0x1D);  // Ctrl types nothing: sent as its scan code
        context.onKeyDown.call(0x11, 0x1D);  // a repeat
        context.onKeyDown.call(300, 0x1D);   // not a key code
        context.onInputSurfaceDestroyed.call();
        source.stop();  // the keyboard's worker has handled every key when this returns
        h.Equal("key 00 down 61-00-00-00|key 00 up 61-00-00-00|key 1D down FF-FF-FF-FF|key 1D up FF-FF-FF-FF",
                target.Keys, "the character in host order, the scan code once, Ctrl released with the surface");
        h.Equal("", target.Pointer, "no pointer buffers");
      }
    });

    // No type flag: no mouse source, and keys go as scan codes. The host maps the named keys
    // (Space 0x20/0x39, Ctrl 0x11/0x1D, Windows 0x5B/0x5B) on the keyboard's worker.
    const string winSpace = "key 1D down FF-FF-FF-FF|key 1D up FF-FF-FF-FF|key 5B down FF-FF-FF-FF|" +
                            "key 39 down FF-FF-FF-FF|key 39 up FF-FF-FF-FF|key 5B up FF-FF-FF-FF";
    const string ctrlSpace = "key 1D down FF-FF-FF-FF|key 39 down FF-FF-FF-FF|key 39 up FF-FF-FF-FF|" +
                             "key 1D up FF-FF-FF-FF";
    var versions = new[] { new[] { "8.1", winSpace }, new[] { "7", winSpace }, new[] { "6.0", ctrlSpace },
                           new[] { "beta", ctrlSpace } };
    foreach (var row in versions) {
      h.Run("input source: Ctrl + Space from the host on a phone of version " + row[0], () => {
        using (var context = new HostInputContext())
        using (var target = new HostInputTarget())
        using (var configuration = SourceConfiguration(0, row[0]))
        using (var source = new InputSourceProbe(configuration, context, target)) {
          source.start();
          h.Equal(0u, (uint)context.onMouseClickDown.num_slots(), "no mouse source, no mouse slots");
          context.onKeyDown.call(0x11, 0x1D);
          context.onKeyDown.call(0x20, 0x39);
          context.onKeyUp.call(0x20, 0x39);
          context.onKeyUp.call(0x11, 0x1D);
          source.stop();
          h.Equal(row[1], target.Keys, "the keys the phone gets");
        }
      });
    }

    h.Run("input context: the host's context raises its signals through the composite", () => {
      var seen = new List<string>();
      using (var host = new HostInputContext())
      using (var composite = new InputContextComposite())
      using (var mouse = new MouseEvent(new SeenMouse(seen)))
      using (var pointer = new PointerEvent(new SeenPointer(seen)))
      using (var keys = new TwoIntCallback(new SeenTwoInts(seen, "key down")))
      using (var text = new WStringCallback(new SeenText(seen))) {
        composite.setMainInputContext(host);
        composite.onMouseClickDown.connect(mouse).Dispose();
        composite.onPointerUpdate.connect(pointer).Dispose();
        composite.onKeyDown.connect(keys).Dispose();
        composite.onTextComposed.connect(text).Dispose();

        host.onMouseClickDown.call(IInputContext.eMouseButton.MOUSE_BUTTON_RIGHT, 3, 4);
        host.onPointerUpdate.call(IInputContext.ePointerType.POINTER_TYPE_PEN, 7u, -5, 6, true);
        host.onKeyDown.call(0x41, 0x1E);
        host.onTextComposed.call("\u00e9\U0001F600");
        h.Equal("click MOUSE_BUTTON_RIGHT 3,4|pointer POINTER_TYPE_PEN id=7 -5,6 True|key down 65,30|text \u00e9\U0001F600",
                string.Join("|", seen), "every signal arrives with its arguments");
        h.Equal(1u, (uint)host.onKeyDown.num_slots(), "the composite holds one slot of the host's signal");

        composite.setMainInputContext(null);
        h.Equal(0u, (uint)host.onKeyDown.num_slots(), "dropping the main context disconnects it");
      }
    });

    h.Run("input context: the composite's operations reach the host's context", () => {
      using (var host = new HostInputContext())
      using (var composite = new InputContextComposite()) {
        composite.addSecondaryContext("overlay", new BareInputContext());
        composite.setMainInputContext(host);
        h.Equal(14, composite.getSystemMouseSpeed(), "mouse speed");
        h.Equal((int)'a', composite.convertVKCodeToUnicode(0x41), "a character");
        h.Equal(0x1D, composite.mapScan(1), "Ctrl's scan code");
        using (var point = new IInputContext.Point()) {
          point.x = 150; point.y = 80;
          h.Check(composite.screenToInputSurface(point), "converted");
          h.Equal("50,30", point.x + "," + point.y, "the host filled the point");
        }
        using (var rect = new IInputContext.Rect()) {
          h.Check(composite.getInputSurfaceRectWithinScreen(rect), "a rectangle");
          h.Equal(1000, rect.right - rect.left, "its width");
        }
        composite.unlockSystemMouse();
        composite.unlockSystemMouse(5);
        composite.lockSystemMouse();
        h.Equal("unlock -1,-1|unlock 5,-1|lock", string.Join("|", host.Calls), "unlock's defaults are -1");
        h.Equal(10, IInputContext.DEFAULT_MOUSE_SPEED, "the default mouse speed");
      }
    });

    h.Run("input context: no main context, or a host that implements nothing, is an exception", () => {
      using (var composite = new InputContextComposite()) {
        h.Throws<ApplicationException>(() => composite.getSystemMouseSpeed(),
            "veltramonic::InputContextComposite::getSystemMouseSpeed: no main input context",
            "no main context");
        using (var bare = new BareInputContext()) {
          composite.setMainInputContext(bare);
          h.Throws<ApplicationException>(() => composite.convertVKCodeToUnicode(0x41),
              "Attempt to invoke pure virtual method veltramonic::IInputContext::convertVKCodeToUnicode",
              "an operation the host left out");
        }
      }
    });

    h.Run("input context: a removed secondary context raises nothing", () => {
      var seen = new List<string>();
      using (var second = new HostInputContext())
      using (var composite = new InputContextComposite())
      using (var moves = new TwoIntCallback(new SeenTwoInts(seen, "move"))) {
        composite.addSecondaryContext("overlay", second);
        composite.onAbsoluteMouseMove.connect(moves).Dispose();
        second.onAbsoluteMouseMove.call(1, 2);
        composite.removeSecondaryContext("overlay");
        composite.removeSecondaryContext("never added");
        second.onAbsoluteMouseMove.call(3, 4);
        h.Equal("move 1,2", string.Join("|", seen), "only the move before the removal");
      }
    });
  }
}

}
