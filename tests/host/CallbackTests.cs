using System;
using System.Collections.Generic;
using System.Threading;
using Veltramonic.Swig.common;
using Veltramonic.Swig.probe;

namespace Veltramonic.HostTests {

// A host implementation of a callback family that records what the library does with it.
class RecordingIntIntString : IntIntStringImpl {
  public int Pins, Unpins;
  public int UnpinThread = -1;
  public readonly List<string> Calls = new List<string>();
  public readonly List<int> CallThreads = new List<int>();
  readonly string label;

  public RecordingIntIntString(string label = "") { this.label = label; }
  public override void pin() { Interlocked.Increment(ref Pins); base.pin(); }
  public override bool unpin() {
    Interlocked.Increment(ref Unpins);
    UnpinThread = Thread.CurrentThread.ManagedThreadId;
    return base.unpin();  // false: the host keeps its object
  }
  public override void call(int a, int b, string c) {
    lock (Calls) {
      Calls.Add(label + a + "," + b + "," + c);
      CallThreads.Add(Thread.CurrentThread.ManagedThreadId);
    }
  }
}

// Overrides pin and unpin (without the default pinning) only: the library's call must fail as
// a pure virtual call.
class PinOnlyIntIntString : IntIntStringImpl {
  public override void pin() {}
  public override bool unpin() { return false; }
}

class AnswerTrue : BoolRequestCallbackImpl {
  public override bool call() { return true; }
}

class HostService : ProbeService {
  public override int answer(int x) { return x * 10; }
}

public static class CallbackTests {
  static readonly int MainThread = Thread.CurrentThread.ManagedThreadId;

  public static void Register(Harness h) {
    h.Run("families: a host implementation is pinned once and unpinned after the last copy", () => {
      var impl = new RecordingIntIntString();
      var function = new IntIntString(impl);
      h.Equal(1, impl.Pins, "pinned at creation");
      function.call(1, 2, "x");
      h.Equal("1,2,x", impl.Calls.Count > 0 ? impl.Calls[0] : "", "call reached the host");
      var copy = new IntIntString(function);
      var signal = Probe.probeSignal();
      signal.disconnect_all_slots();
      signal.connect(function).Dispose();
      h.Equal(1, impl.Pins, "copies do not pin again");
      function.Dispose();
      copy.Dispose();
      h.Equal(0, impl.Unpins, "a slot still holds the function");
      signal.disconnect_all_slots();
      Probe.resetSignals();
      h.Equal(1, impl.Unpins, "unpinned once the last copy is gone");
      h.Equal(1, impl.Pins, "pin count unchanged");
    });

    h.Run("families: calls and the last release may come from a library thread", () => {
      var impl = new RecordingIntIntString();
      using (var function = new IntIntString(impl)) {
        h.Equal("", Probe.callOnThread(function, 3, 4, "\u00e9\U0001F600"), "call succeeded");
        h.Equal("3,4,\u00e9\U0001F600", impl.Calls.Count > 0 ? impl.Calls[0] : "", "arguments");
        h.Check(impl.CallThreads.Count > 0 && impl.CallThreads[0] != MainThread, "called on another thread");
        Probe.holdOnThread(function);
      }
      h.Equal(0, impl.Unpins, "the library thread still holds a copy");
      Probe.releaseHeld();
      h.Equal(1, impl.Unpins, "unpinned when the library thread dropped its copy");
      h.Check(impl.UnpinThread != MainThread, "unpin ran on the library thread");
    });

    h.Run("families: a missing delegate is a pure virtual call", () => {
      using (var function = new IntIntString(new PinOnlyIntIntString())) {
        h.Throws<ApplicationException>(() => function.call(1, 2, "x"),
            "Attempt to invoke pure virtual method IntIntStringImpl::call", "call from the host");
        h.Equal("Attempt to invoke pure virtual method IntIntStringImpl::call",
                Probe.callOnThread(function, 1, 2, "x"), "call from a library thread");
      }
      using (var bare = new IntIntString(new IntIntStringImpl())) {
        h.Throws<ApplicationException>(() => bare.call(1, 2, "x"),
            "Attempt to invoke pure virtual method IntIntStringImpl::call", "a bare implementation pins itself");
      }
      h.Throws<ApplicationException>(() => new IntIntString((IntIntStringImpl)null),
          "null host implementation", "no implementation at all");
    });

    h.Run("families: null function handles raise argument-null with the table's type", () => {
      h.Throws<ArgumentNullException>(() => new IntIntString((IntIntString)null),
          "boost::function< void (int32_t,int32_t,std::string) > const & type is null", "IntIntString");
      h.Throws<ArgumentNullException>(() => new IntCallbackEvent((IntCallbackEvent)null),
          "boost::function< void (boost::function< void (int) >) > const & type is null", "nested function");
      h.Throws<ArgumentNullException>(() => new ByteArrayCallback((ByteArrayCallback)null),
          "boost::function< void (std::vector< uint8_t >) > const & type is null", "vector argument");
    });

    h.Run("families: bool results", () => {
      using (var yes = new BoolRequestCallback(new AnswerTrue())) {
        h.Check(yes.call(), "host answer through call");
        h.Check(Probe.askBool(yes), "host answer through the library");
        var signal = Probe.probeBoolSignal();
        h.Check(!signal.call(), "no slot: false");
        signal.connect(yes).Dispose();
        h.Check(signal.call(), "the slot's answer");
        signal.disconnect_all_slots();
        signal.connect((BoolRequestCallback)null).Dispose();
        h.Check(!signal.call(), "a null slot answers false");
        Probe.resetSignals();
      }
    });

    h.Run("signals: null slots, groups, connections", () => {
      var signal = Probe.probeSignal();
      signal.disconnect_all_slots();
      h.Check(signal.empty(), "empty at first");
      var record = new RecordingIntIntString();
      var slotA = new IntIntString(record);
      using (var noop = signal.connect((IntIntString)null)) {
        h.Equal(1u, signal.num_slots(), "a null function is a slot that does nothing");
        signal.call(0, 0, "nothing");
      }
      var ordered = new RecordingIntIntString();
      var late = new IntIntString(ordered);
      // Slots in groups run in group order, then ungrouped slots in connection order.
      var orderImpl = new List<string>();
      var first = new LabelledSlot("first", orderImpl);
      var second = new LabelledSlot("second", orderImpl);
      var last = new LabelledSlot("last", orderImpl);
      using (var fLast = new IntIntString(last))
      using (var fSecond = new IntIntString(second))
      using (var fFirst = new IntIntString(first)) {
        signal.connect(fLast).Dispose();
        signal.connect(2, fSecond).Dispose();
        signal.connect(1, fFirst).Dispose();
      }
      signal.call(5, 6, "go");
      h.Equal("first,second,last", string.Join(",", orderImpl), "slot order");

      // Deleting a connection handle leaves the slot connected; disconnect removes it.
      uint before = signal.num_slots();
      var kept = signal.connect(slotA);
      kept.Dispose();
      h.Equal(before + 1, signal.num_slots(), "slot kept after deleting its connection");
      var temporary = signal.connect(late);
      h.Check(temporary.connected(), "connected");
      h.Check(!temporary.blocked(), "not blocked");
      temporary.disconnect();
      h.Check(!temporary.connected(), "disconnected");
      h.Equal(before + 1, signal.num_slots(), "slot removed");
      temporary.Dispose();

      Probe.raiseOnThread(7, 8, "thread");
      h.Check(record.Calls.Contains("7,8,thread"), "slot ran when raised on a library thread");
      h.Check(!ordered.Calls.Contains("7,8,thread"), "disconnected slot did not run");

      using (var unconnected = new connection()) {
        h.Check(!unconnected.connected(), "a new connection is not connected");
      }
      slotA.Dispose();
      late.Dispose();
      signal.disconnect_all_slots();
      h.Check(signal.empty() && signal.num_slots() == 0, "all slots gone");
      Probe.resetSignals();
      h.Equal(1, record.Unpins, "host object released with its last slot");
    });

    h.Run("directors: overrides, class implementations and library-made objects", () => {
      using (var hosted = new HostService())
      using (var plain = new ProbeService())
      using (var native = Probe.makeNativeService()) {
        h.Equal(40, Probe.askAnswer(hosted, 4), "the host's override runs for library calls");
        h.Equal("library", Probe.askDescribe(hosted), "no override: the class implementation");
        h.Equal(5, Probe.askAnswer(plain, 4), "a director with empty slots behaves like the class");
        // Connecting delegates to an object the library made itself changes nothing.
        var ptr = ProbeService.getCPtr(native);
        ProbePINVOKE.ProbeService_director_connect(ptr, (x) => 999, () => "host");
        h.Equal(5, Probe.askAnswer(native, 4), "library object unchanged");
        h.Equal("library", Probe.askDescribe(native), "library object unchanged");
      }
    });
  }
}

class LabelledSlot : IntIntStringImpl {
  readonly string label;
  readonly List<string> order;
  public LabelledSlot(string label, List<string> order) { this.label = label; this.order = order; }
  public override void call(int a, int b, string c) { order.Add(label); }
}

}
