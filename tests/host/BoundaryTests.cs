using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.obex;
using Veltramonic.Swig.probe;

namespace Veltramonic.HostTests {

// The native heap as glibc counts it: bytes in use, after the managed side has released what
// it could. Per-call growth over many calls shows a leak of even a few bytes per call.
static class NativeHeap {
  [StructLayout(LayoutKind.Sequential)]
  struct MallInfo2 {
    public UIntPtr arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
  }

  [DllImport("libc.so.6")]
  static extern MallInfo2 mallinfo2();

  public static void Settle() {
    for (int i = 0; i < 3; i++) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
  }

  static long InUse() {
    Settle();
    var info = mallinfo2();
    return (long)info.uordblks.ToUInt64() + (long)info.hblkhd.ToUInt64();
  }

  // Average growth of the native heap per call of `call`, after a warm-up.
  public static double BytesPerCall(int calls, Action call) {
    for (int i = 0; i < calls / 4; i++) call();
    long before = InUse();
    for (int i = 0; i < calls; i++) call();
    return (InUse() - before) / (double)calls;
  }
}

class Wide : WStringCallbackImpl {
  public int Calls;
  public string Last = "";
  public override void call(string text) { Calls++; Last = text; }
}

// Throws from call whenever b is a multiple of ten; counts every call.
class ThrowingSlot : IntIntStringImpl {
  public int Calls, Pins, Unpins;
  public override void pin() { Interlocked.Increment(ref Pins); base.pin(); }
  public override bool unpin() { Interlocked.Increment(ref Unpins); return base.unpin(); }
  public override void call(int a, int b, string c) {
    Interlocked.Increment(ref Calls);
    if (b % 10 == 0) throw new InvalidOperationException("boom " + a + "/" + b);
  }
}

// Overrides call only: pinning is the proxy's own.
class OnlyCall : IntIntStringImpl {
  readonly List<string> log;
  public OnlyCall(List<string> log) { this.log = log; }
  public override void call(int a, int b, string c) { lock (log) log.Add(a + "," + b + "," + c); }
}

// Lets the library delete it when the last copy goes.
class Releasing : IntIntStringImpl {
  public int Unpins;
  public override bool unpin() { Unpins++; base.unpin(); return true; }
  public override void call(int a, int b, string c) {}
}

public static class BoundaryTests {
  static readonly string Long = new string('w', 199) + "\u00e9";

  // Made in a method of its own, so that no local of the test keeps the implementation alive.
  [MethodImpl(MethodImplOptions.NoInlining)]
  static WeakReference ConnectUnreferenced(SignalIntIntString signal, List<string> log) {
    var impl = new OnlyCall(log);
    using (var function = new IntIntString(impl)) signal.connect(function).Dispose();
    return new WeakReference(impl);
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static KVStore NestedOfDroppedStore() {
    var store = new KVStore();
    store.getKVStoreAt("c").setIntAt("x", 5);
    return store.getKVStoreAt("c");
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static KVStoreMap MapOfDroppedStore() {
    var store = new KVStore();
    store.getKVStoreAt("a");
    store.getKVStoreAt("b");
    return store.getKVStoreMap();
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static CMacAddress AddressOfDroppedPeer() {
    using (var address = new CMacAddress(0x112233445566UL)) {
      return new BluetoothPeer(address).address();
    }
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static SignalErrorCodeCallback SignalOfDroppedService() {
    return new HostBluetoothService().onDisconnected;
  }

  static bool LogMentions(string dir, string text) {
    foreach (var file in System.IO.Directory.GetFiles(dir, "*.log", System.IO.SearchOption.AllDirectories)) {
      if (System.IO.File.ReadAllText(file).Contains(text)) return true;
    }
    return false;
  }

  static string RunChild(string scenario, out int exit) {
    return Child.Run(scenario, Child.NewTempDir("boundary"), out exit);
  }

  public static void Register(Harness h) {
    h.Run("boundary: a director's wide argument is freed after the call", () => {
      var impl = new Wide();
      using (var function = new WStringCallback(impl)) {
        function.call(Long + "\U0001F600");
        h.Equal(Long + "\U0001F600", impl.Last, "text reached the host, pair included");
        h.Equal("", Probe.callWideOnThread(function, "\u00e9t\u00e9"), "from a library thread");
        h.Equal("\u00e9t\u00e9", impl.Last, "text from a library thread");
        double perCall = NativeHeap.BytesPerCall(20000, () => function.call(Long));
        h.Check(perCall < 8, "native heap growth per call: " + perCall + " bytes");
      }
    });

    h.Run("boundary: parsed times and contexts cost nothing per call", () => {
      double perTime = NativeHeap.BytesPerCall(50000, () => ObexTime.obexTimeToPosixTime("20230102T030405"));
      h.Check(perTime < 4, "obexTimeToPosixTime: " + perTime + " bytes per call");
      using (var store = new KVStore()) {
        double perContext = NativeHeap.BytesPerCall(50000, () => store.getContextAt("none"));
        h.Check(perContext < 4, "getContextAt: " + perContext + " bytes per call");
      }
      // The value read right after the call is the time parsed, per thread.
      var first = ObexTime.obexTimeToPosixTime("20230102T030405");
      long stamp = Marshal.ReadInt64(SWIGTYPE_p_boost__posix_time__ptime.getCPtr(first).Handle);
      long other = 0;
      var thread = new Thread(() => {
        var t = ObexTime.obexTimeToPosixTime("20230102T030406");
        other = Marshal.ReadInt64(SWIGTYPE_p_boost__posix_time__ptime.getCPtr(t).Handle);
      });
      thread.Start();
      thread.Join();
      h.Equal(stamp, Marshal.ReadInt64(SWIGTYPE_p_boost__posix_time__ptime.getCPtr(first).Handle),
              "another thread's call leaves this thread's result alone");
      h.Equal(1000000L, other - stamp, "the other thread read its own time");
    });

    h.Run("boundary: a host exception comes back as the pending exception after cleanup", () => {
      var impl = new ThrowingSlot();
      using (var function = new IntIntString(impl)) {
        h.Throws<ApplicationException>(() => function.call(1, 10, Long), "InvalidOperationException: boom 1/10",
                                       "from the host thread");
        function.call(1, 11, "fine");
        h.Equal(2, impl.Calls, "the next call runs normally");
        double perThrow = NativeHeap.BytesPerCall(4000, () => {
          try { function.call(2, 20, Long); } catch (ApplicationException) {}
        });
        h.Check(perThrow < 16, "native heap growth per throw: " + perThrow + " bytes");
      }
      // A throwing slot: the raise fails, and the slot is still released and unpinned.
      var slot = new ThrowingSlot();
      var signal = Probe.probeSignal();
      signal.disconnect_all_slots();
      using (var function = new IntIntString(slot)) signal.connect(function).Dispose();
      h.Throws<ApplicationException>(() => signal.call(3, 30, "x"), "InvalidOperationException: boom 3/30",
                                     "signal raised by the host");
      signal.disconnect_all_slots();
      Probe.resetSignals();
      h.Equal(1, slot.Pins, "pinned once");
      h.Equal(1, slot.Unpins, "unpinned once");
    });

    h.Run("boundary: a host exception on a library thread is logged and the job goes on (child)", () => {
      int exit;
      var dir = Child.NewTempDir("boundary");
      var output = Child.Run("boundary-throw-on-library-thread", dir, out exit);
      h.Equal(0, exit, "the child ends normally; output: " + output);
      h.Check(output.Contains("call=\n"), "the library's call went on: " + output);
      h.Check(output.Contains("raise=\nafter=\n"), "the library's raises went on: " + output);
      h.Check(output.Contains("next-slot=3,30,y|3,31,y\n"), "the next slot ran each time: " + output);
      h.Check(output.Contains("calls=3 pins=1 unpins=1\n"), "released and unpinned once: " + output);
      h.Check(LogMentions(dir, "host code failed on a library thread: InvalidOperationException: boom 1/10"),
              "the call's failure was logged");
      h.Check(LogMentions(dir, "host code failed on a library thread: InvalidOperationException: boom 3/30"),
              "the slot's failure was logged");
    });

    h.Run("boundary: process exit with live functions and slots is clean (child)", () => {
      foreach (var scenario in new[] { "boundary-exit-function", "boundary-exit-slot", "boundary-exit-disposed" }) {
        for (int run = 0; run < 3; run++) {
          int exit;
          var output = RunChild(scenario, out exit);
          h.Equal(0, exit, scenario + " run " + run + " exit code; output: " + output);
          h.Check(output.Contains("ready\n"), scenario + " reached its end: " + output);
        }
      }
    });

    h.Run("boundary: an implementation pins itself while the library holds it", () => {
      var log = new List<string>();
      var signal = Probe.probeSignal();
      signal.disconnect_all_slots();
      var weak = ConnectUnreferenced(signal, log);
      NativeHeap.Settle();
      h.Check(weak.IsAlive, "the library's hold keeps the implementation");
      h.Equal("", Probe.raiseOnThread(1, 2, "after collection"), "raise from a library thread");
      h.Equal("1,2,after collection", string.Join("|", log), "the call reached the host");
      signal.disconnect_all_slots();
      Probe.resetSignals();
      NativeHeap.Settle();
      h.Check(!weak.IsAlive, "collected once the library let go");
    });

    h.Run("boundary: unpin answering true ends the proxy's ownership", () => {
      var impl = new Releasing();
      new IntIntString(impl).Dispose();
      h.Equal(1, impl.Unpins, "unpinned");
      h.Equal(IntPtr.Zero, IntIntStringImpl.getCPtr(impl).Handle, "the proxy no longer points at the deleted object");
      impl.Dispose();  // must not delete it a second time
      NativeHeap.Settle();
    });

    h.Run("boundary: Dispose while the library holds an implementation waits for the last unpin", () => {
      var log = new List<string>();
      var impl = new OnlyCall(log);
      var signal = Probe.probeSignal();
      signal.disconnect_all_slots();
      using (var function = new IntIntString(impl)) signal.connect(function).Dispose();
      impl.Dispose();
      h.Check(IntIntStringImpl.getCPtr(impl).Handle != IntPtr.Zero, "still alive after Dispose");
      signal.call(4, 5, "held");
      h.Equal("4,5,held", string.Join("|", log), "the library's call still reaches the host");
      signal.disconnect_all_slots();
      Probe.resetSignals();
      h.Equal(IntPtr.Zero, IntIntStringImpl.getCPtr(impl).Handle, "released by the library at the last unpin");
    });

    h.Run("boundary: borrowed handles keep their owner alive", () => {
      var nested = NestedOfDroppedStore();
      var map = MapOfDroppedStore();
      var address = AddressOfDroppedPeer();
      var signal = SignalOfDroppedService();
      NativeHeap.Settle();
      h.Equal(5, nested.getIntAt("x"), "getKVStoreAt");
      nested.setIntAt("y", 6);
      h.Equal(6, nested.getIntAt("y"), "getKVStoreAt writable");
      h.Equal(2, map.Count, "getKVStoreMap");
      h.Equal(0x112233445566UL, address.getUllAddress(), "BluetoothPeer.address");
      h.Check(signal.empty(), "onDisconnected");
    });

    h.Run("boundary: narrow text from the host is UTF-8", () => {
      using (var peer = new BluetoothPeer("Pixel \U0001F600 \u00e9")) {
        h.Equal("Pixel \U0001F600 \u00e9", peer.name(), "decoded, not widened byte by byte");
      }
    });

    h.Run("boundary: stress from host threads and library threads with collections", () => {
      var slot = new ThrowingSlot();
      var signal = Probe.probeSignal();
      signal.disconnect_all_slots();
      var function = new IntIntString(slot);
      signal.connect(function).Dispose();
      const int HostThreads = 4, Calls = 1000, LibraryThreads = 4, Rounds = 300;
      int hostFailures = 0, wrongFailures = 0, libraryFailures = -1;
      var shortLived = new List<ThrowingSlot>();
      bool done = false;
      var threads = new List<Thread>();
      for (int t = 0; t < HostThreads; t++) {
        int id = t;
        threads.Add(new Thread(() => {
          for (int i = 0; i < Calls; i++) {
            try {
              function.call(id, i, "host");
            } catch (ApplicationException e) {
              Interlocked.Increment(ref hostFailures);
              if (e.Message != "InvalidOperationException: boom " + id + "/" + i) Interlocked.Increment(ref wrongFailures);
            }
            if (i % 100 == 1) {
              var mine = new ThrowingSlot();
              lock (shortLived) shortLived.Add(mine);
              using (var f = new IntIntString(mine)) Probe.callOnThread(f, id, i, "short");
            }
          }
        }));
      }
      threads.Add(new Thread(() => { libraryFailures = Probe.raiseConcurrently(LibraryThreads, Rounds, "library"); }));
      var collector = new Thread(() => {
        while (!Volatile.Read(ref done)) {
          GC.Collect();
          GC.WaitForPendingFinalizers();
          Thread.Yield();
        }
      });
      collector.Start();
      foreach (var t in threads) t.Start();
      foreach (var t in threads) t.Join();
      Volatile.Write(ref done, true);
      collector.Join();

      h.Equal(HostThreads * Calls / 10, hostFailures, "every host-thread throw came back");
      h.Equal(0, wrongFailures, "each caller got its own exception");
      h.Equal(0, libraryFailures, "library-thread throws were contained: the raises went on");
      h.Equal(HostThreads * Calls + LibraryThreads * Rounds, slot.Calls, "every call ran once");
      signal.disconnect_all_slots();
      Probe.resetSignals();
      function.Dispose();
      h.Equal(1, slot.Unpins, "the shared slot unpinned once");
      int unbalanced = 0;
      foreach (var s in shortLived) if (s.Pins != 1 || s.Unpins != 1 || s.Calls != 1) unbalanced++;
      h.Equal(HostThreads * (Calls / 100), shortLived.Count, "short-lived implementations made");
      h.Equal(0, unbalanced, "each short-lived implementation called, pinned and unpinned once");
    });
  }
}

// Scenarios run in a child process: before these rules, each of them ended the process.
public static class BoundaryScenarios {
  static IntIntString keptFunction;
  static IntIntStringImpl keptImplementation;

  class Quiet : IntIntStringImpl {
    public override void call(int a, int b, string c) {}
  }

  public static int Run(string name) {
    switch (name) {
      case "boundary-throw-on-library-thread": {
        Common.set_log_level(0);
        var slot = new ThrowingSlot();
        var function = new IntIntString(slot);
        var log = new List<string>();
        var next = new IntIntString(new OnlyCall(log));
        Console.Write("call=" + Probe.callOnThread(function, 1, 10, new string('x', 200)) + "\n");
        var signal = Probe.probeSignal();
        signal.connect(function).Dispose();
        signal.connect(next).Dispose();
        Console.Write("raise=" + Probe.raiseOnThread(3, 30, "y") + "\n");
        Console.Write("after=" + Probe.raiseOnThread(3, 31, "y") + "\n");
        Console.Write("next-slot=" + string.Join("|", log) + "\n");
        signal.disconnect_all_slots();
        Probe.resetSignals();
        function.Dispose();
        next.Dispose();
        Console.Write("calls=" + slot.Calls + " pins=" + slot.Pins + " unpins=" + slot.Unpins + "\n");
        break;
      }
      case "boundary-exit-function":
        // A live function over a pinned implementation when Main returns.
        keptFunction = new IntIntString(new Quiet());
        keptFunction.call(1, 2, "x");
        break;
      case "boundary-exit-slot": {
        // A slot left connected to a signal of the library's at exit.
        var function = new IntIntString(new Quiet());
        Probe.probeSignal().connect(function).Dispose();
        keptImplementation = new Quiet();
        break;
      }
      case "boundary-exit-disposed": {
        // An implementation disposed while the library holds it, still held at exit.
        keptImplementation = new Quiet();
        var function = new IntIntString(keptImplementation);
        Probe.probeSignal().connect(function).Dispose();
        keptImplementation.Dispose();
        function.Dispose();
        break;
      }
      default:
        Console.Write("unknown scenario " + name + "\n");
        return 2;
    }
    Console.Write("ready\n");
    return 0;
  }
}

}
