using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Veltramonic.Swig.avstack_base;
using Veltramonic.Swig.common;
using Veltramonic.Swig.input;

namespace Veltramonic.HostTests {

// An element written by the host: it keeps the buffers it is given and counts its starts.
class HostElement : IMediaElement {
  public readonly List<IMediaBuffer> Frames = new List<IMediaBuffer>();
  public int Starts;
  public override void start() { Starts++; }
  public override void onFrame(IMediaBuffer buffer) { Frames.Add(buffer); }
  public override string getName() { return "host element \u00e9"; }
}

// A finished report made by the host: three bytes of its own memory.
class HostReport : IMediaBuffer {
  public readonly IntPtr Payload = Marshal.AllocHGlobal(3);
  public HostReport() { Marshal.Copy(new byte[] { 0xA1, 0x01, 0x7F }, 0, Payload, 3); }
  public override byte getType() { return (byte)IMediaBuffer.BufferType.TYPE_HID_REPORT; }
  public override uint getSize() { return 3; }
  public override ulong getTimestamp() { return 4242; }
  public override IntPtr map() { return Payload; }
  public override IntPtr getRawBuffer() { return Payload; }
}

// A library mouse buffer whose timestamp the host overrides; everything else is the library's.
class StampedMouse : IInputMediaBufferMouse {
  public StampedMouse() : base(1, 2, 3) {}
  public override ulong getTimestamp() { return 99; }
}

public static class MediaElementTests {
  // These go through the exports, which call the operation through the library's virtual table,
  // as a stage of the library's input chain would: a host override answers.
  static void LibraryOnFrame(IMediaElement element, IMediaBuffer buffer) {
    AVStackBasePINVOKE.IMediaElement_onFrame(IMediaElement.getCPtr(element), IMediaBuffer.getCPtr(buffer));
    if (AVStackBasePINVOKE.SWIGPendingException.Pending) throw AVStackBasePINVOKE.SWIGPendingException.Retrieve();
  }

  static string LibraryGetName(IMediaElement element) {
    string name = AVStackBasePINVOKE.IMediaElement_getName(IMediaElement.getCPtr(element));
    if (AVStackBasePINVOKE.SWIGPendingException.Pending) throw AVStackBasePINVOKE.SWIGPendingException.Retrieve();
    return name;
  }

  static void LibraryStart(IMediaElement element, ErrorCodeCallback completion) {
    AVStackBasePINVOKE.IMediaElement_start__SWIG_1(IMediaElement.getCPtr(element), ErrorCodeCallback.getCPtr(completion));
    if (AVStackBasePINVOKE.SWIGPendingException.Pending) throw AVStackBasePINVOKE.SWIGPendingException.Retrieve();
  }

  static byte[] Bytes(IMediaBuffer buffer) {
    var bytes = new byte[buffer.getSize()];
    Marshal.Copy(buffer.map(), bytes, 0, bytes.Length);
    return bytes;
  }

  static string Hex(byte[] bytes) { return BitConverter.ToString(bytes); }

  public static void Register(Harness h) {
    h.Run("media element: a host element receives the library's buffers", () => {
      var element = new HostElement();
      var mouse = new IInputMediaBufferMouse(1, -2, 7, true, 555UL, 640, 480);
      var key = new IInputMediaBufferKeyboard(0x1E, 0);
      LibraryOnFrame(element, mouse);
      LibraryOnFrame(element, key);
      LibraryOnFrame(element, mouse.copy(0xFF, 777UL));
      // The host holds shared handles: the buffers outlive the handles it made them with.
      mouse.Dispose();
      key.Dispose();
      h.Equal(3, element.Frames.Count, "three frames reached the override");
      var m = element.Frames[0];
      h.Equal((byte)10, m.getType(), "mouse type");
      h.Equal(20u, m.getSize(), "mouse record size");
      h.Equal(555UL, m.getTimestamp(), "mouse timestamp");
      // x, y, maxX and maxY in network order; bytes 9-11 are padding.
      var bytes = Bytes(m);
      h.Equal("00-00-00-01-FF-FF-FF-FE-07", Hex(bytes).Substring(0, 26), "x, y and type");
      h.Equal("00-00-02-80-00-00-01-E0", Hex(bytes).Substring(36), "maxX and maxY");
      var k = element.Frames[1];
      h.Equal((byte)9, k.getType(), "keyboard type");
      h.Equal("FF-FF-FF-FF", Hex(Bytes(k)).Substring(12), "extra defaults to all ones");
      var copy = element.Frames[2];
      h.Equal(777UL, copy.getTimestamp(), "the copy's chosen timestamp");
      h.Equal(Hex(bytes), Hex(Bytes(copy)), "the copy keeps the stored bytes");
      foreach (var f in element.Frames) f.Dispose();
      element.Dispose();
    });

    h.Run("media element: the library's base bodies call the host's overrides", () => {
      var element = new HostElement();
      var completion = new RecordingCompletion();
      using (var callback = new ErrorCodeCallback(completion)) {
        LibraryStart(element, callback);  // the base start(completion) calls start(), then the completion
      }
      h.Equal(1, element.Starts, "start() reached the host");
      h.Equal("0", string.Join(",", completion.Codes), "the completion got success once");
      h.Equal("host element \u00e9", LibraryGetName(element), "getName through the director");
      h.Equal("", LibraryGetName(new IMediaElement()), "the base name is empty");
      element.stop();  // not overridden: the library's body, which only logs
      element.Dispose();
    });

    h.Run("media buffer: a host-made buffer passed into the library", () => {
      var element = new HostElement();
      var report = new HostReport();
      LibraryOnFrame(element, report);
      var seen = element.Frames[0];
      // Every read goes through the library's virtual table back to the host's buffer.
      h.Equal((byte)12, seen.getType(), "type");
      h.Equal(3u, seen.getSize(), "size");
      h.Equal(4242UL, seen.getTimestamp(), "timestamp");
      h.Equal("A1-01-7F", Hex(Bytes(seen)), "payload through map()");
      h.Check(seen.getRawBuffer() == report.Payload, "raw buffer is the host's memory");
      // Not overridden: the library's base results.
      h.Check(seen.copy() == null, "base copy gives none");
      h.Check(seen.soft_copy(0xFF) == null, "base soft_copy gives none");
      h.Equal(0xFFFFFFFFu, seen.getWidth(), "base width");
      h.Equal(0xFFFFFFFFu, seen.getStride(), "base stride");
      h.Check(seen.getRawMediaContext() == IntPtr.Zero, "no media context");
      seen.Dispose();
      Marshal.FreeHGlobal(report.Payload);
      report.Dispose();
      element.Dispose();
    });

    h.Run("media buffer: a host subclass of a library buffer", () => {
      var element = new HostElement();
      var stamped = new StampedMouse();
      LibraryOnFrame(element, stamped);
      var seen = element.Frames[0];
      h.Equal(99UL, seen.getTimestamp(), "the host's timestamp");
      h.Equal((byte)10, seen.getType(), "the library's mouse type");
      h.Equal(20u, seen.getSize(), "the library's record size");
      h.Equal((byte)10, stamped.getType(), "the host's base call reaches the mouse, not IMediaBuffer");
      seen.Dispose();
      stamped.Dispose();
      element.Dispose();
    });

    h.Run("media buffer: type codes and the library's clock", () => {
      h.Equal(11, (int)IMediaBuffer.BufferType.TYPE_HID_REPORT_DESCRIPTOR, "descriptor code");
      h.Equal(28, (int)IMediaBuffer.BufferType.TYPE_TOUCH_EVENT, "touch code");
      ulong before = IMediaBuffer.getNowTimestamp();
      using (var touch = new IInputMediaBufferTouch(2, 0x0A0B, 300, 1)) {
        ulong after = IMediaBuffer.getNowTimestamp();
        h.Check(touch.getTimestamp() >= before && touch.getTimestamp() <= after, "stamped now");
        var record = Bytes(touch);
        h.Equal(16, record.Length, "touch record size");
        // id, 3 padding bytes, x and y in network order, type
        h.Equal("02", Hex(record).Substring(0, 2), "id");
        h.Equal("00-00-0A-0B-00-00-01-2C-01", Hex(record).Substring(12, 26), "x, y and type");
      }
    });

    h.Run("input format: constructors, fields and the store", () => {
      using (var plain = new InputFormat())
      using (var mouseOnly = new InputFormat(3))
      using (var full = new InputFormat(3, 2, 1, 2))
      using (var copy = new InputFormat(full)) {
        h.Equal("0,0,0,0", plain.mouseType + "," + plain.keyboardType + "," + plain.touchType + "," + plain.typeFlags, "all zero");
        h.Equal("3,2,0,0", mouseOnly.mouseType + "," + mouseOnly.keyboardType + "," + mouseOnly.touchType + "," + mouseOnly.typeFlags, "defaults");
        full.typeFlags = 9;
        h.Equal(2, copy.typeFlags, "a copy is its own record");
        using (var store = full.getAsKVStore())
        using (var back = new InputFormat(store)) {
          h.Equal(9, store.getIntAt("typeFlags"), "typeFlags key");
          h.Equal(1, store.getIntAt("touchType"), "touchType key");
          h.Equal("3,2,1,9", back.mouseType + "," + back.keyboardType + "," + back.touchType + "," + back.typeFlags, "round trip");
        }
      }
      ArgumentChecks.Null(h, "veltramonic::KVStore const & type is null", () => new InputFormat((KVStore)null), "null store");
    });
  }
}

}
