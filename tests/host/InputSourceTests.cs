using System;
using System.Collections.Generic;
using Veltramonic.Swig.common;
using Veltramonic.Swig.input;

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

public static class InputSourceTests {
  public static void Register(Harness h) {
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
