using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Veltramonic.Swig.avstack_base;
using Veltramonic.Swig.common;
using Veltramonic.Swig.input;

namespace Veltramonic.HostTests {

// A packer subclassed by the host: it sees every buffer the library hands it, drops touch
// events itself, and lets the library's packer build the reports of the rest.
class HostPacker : HIDEventsPacker {
  public readonly List<byte> Types = new List<byte>();
  public int Targets;
  public HostPacker(KVStore configuration, InputFormat format) : base(configuration, format, true) {}
  public override void onFrame(IMediaBuffer buffer) {
    Types.Add(buffer.getType());
    if (buffer.getType() != (byte)IMediaBuffer.BufferType.TYPE_TOUCH_EVENT) base.onFrame(buffer);
    buffer.Dispose();
  }
  public override void registerTarget(IMediaElement target) {
    Targets++;
    base.registerTarget(target);
  }
}

// Where the host receives the packer's reports.
class ReportSink : IMediaElement {
  public readonly List<IMediaBuffer> Frames = new List<IMediaBuffer>();
  public override void onFrame(IMediaBuffer buffer) { Frames.Add(buffer); }
}

public static class HidPackingTests {
  // As a stage of the library's chain calls it: through the virtual table, so a host override
  // answers.
  static void LibraryOnFrame(IMediaElement element, IMediaBuffer buffer) {
    AVStackBasePINVOKE.IMediaElement_onFrame(IMediaElement.getCPtr(element), IMediaBuffer.getCPtr(buffer));
    if (AVStackBasePINVOKE.SWIGPendingException.Pending) throw AVStackBasePINVOKE.SWIGPendingException.Retrieve();
  }

  static void LibraryRegisterTarget(IMediaElement element, IMediaElement target) {
    AVStackBasePINVOKE.IMediaElement_registerTarget(IMediaElement.getCPtr(element), IMediaElement.getCPtr(target));
    if (AVStackBasePINVOKE.SWIGPendingException.Pending) throw AVStackBasePINVOKE.SWIGPendingException.Retrieve();
  }

  // A report wrapper's map() is the address of its report's shared pointer: the form of a
  // shared handle, which the host borrows (it owns nothing) to read the report.
  static IMediaBuffer ReportOf(IMediaBuffer wrapper) { return new IMediaBuffer(wrapper.map(), false); }

  static string ReportHex(IMediaBuffer wrapper) {
    var report = ReportOf(wrapper);
    var bytes = new byte[report.getSize()];
    Marshal.Copy(report.getRawBuffer(), bytes, 0, bytes.Length);
    return BitConverter.ToString(bytes);
  }

  public static void Register(Harness h) {
    h.Run("hid packer: the library's reports reach the host's target", () => {
      using (var configuration = new KVStore())
      using (var format = new InputFormat())
      using (var packer = new HIDEventsPacker(configuration, format))
      using (var mouseDown = new IInputMediaBufferMouse(0, 0, 2, true, 4242UL))
      using (var move = new IInputMediaBufferMouse(300, -1, 0))
      using (var mediaKey = new IInputMediaBufferKeyboard(0xA6, 0)) {
        var sink = new ReportSink();
        packer.registerTarget(sink);
        packer.onFrame(mouseDown);
        packer.onFrame(move);
        packer.onFrame(mediaKey);
        h.Equal(3, sink.Frames.Count, "three reports");
        var first = sink.Frames[0];
        h.Equal((byte)12, first.getType(), "a HID report");
        h.Equal(32u, first.getSize(), "the wrapper's size");
        h.Equal("01-01-00-00-00", ReportHex(first), "left down, from the report id");
        h.Equal((byte)12, ReportOf(first).getType(), "the report's own type");
        h.Equal("01-01-2C-FF-00", ReportHex(sink.Frames[1]), "a move of 300 keeps its low byte");
        h.Equal("02-00-F1-00-00-00-00-00-00-00", ReportHex(sink.Frames[2]), "browser back");
        foreach (var f in sink.Frames) f.Dispose();
        sink.Dispose();
      }
    });

    h.Run("hid packer: a host subclass receives the library's buffers and sends reports", () => {
      using (var configuration = new KVStore())
      using (var format = new InputFormat(1, 2)) {
        var packer = new HostPacker(configuration, format);
        var sink = new ReportSink();
        LibraryRegisterTarget(packer, sink);
        h.Equal(1, packer.Targets, "registerTarget reached the override");
        LibraryOnFrame(packer, new IInputMediaBufferMouse(0, 0, 4));
        LibraryOnFrame(packer, new IInputMediaBufferTouch(1, 2, 3, 0));
        LibraryOnFrame(packer, new IInputMediaBufferKeyboard(0xB3, 0));
        h.Equal("10,28,9", string.Join(",", packer.Types), "the override saw every buffer");
        h.Equal(2, sink.Frames.Count, "the library packed the two it was given");
        h.Equal("A1-01-02-00-00-00", ReportHex(sink.Frames[0]), "right down, with the header");
        h.Equal("A1-02-00-E8-00-00-00-00-00-00-00", ReportHex(sink.Frames[1]), "play/pause");
        // Not overridden: the library's stop resets the buttons and drops the host's target.
        packer.stop();
        LibraryOnFrame(packer, new IInputMediaBufferMouse(0, 0, 0));
        h.Equal(2, sink.Frames.Count, "after stop nothing reaches the old target");
        h.Equal("", packer.getName(), "the base name");
        foreach (var f in sink.Frames) f.Dispose();
        sink.Dispose();
        packer.Dispose();
      }
    });

    h.Run("hid packer: null arguments", () => {
      using (var configuration = new KVStore())
      using (var format = new InputFormat()) {
        ArgumentChecks.Null(h, "veltramonic::KVStore const & type is null",
                            () => new HIDEventsPacker(null, format), "null configuration");
        ArgumentChecks.Null(h, "veltramonic::InputFormat const & type is null",
                            () => new HIDEventsPacker(configuration, null, true), "null format");
      }
    });
  }
}

}
