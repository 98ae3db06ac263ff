using System;
using System.Collections.Generic;
using System.Threading;
using Veltramonic.Swig;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.probe;

namespace Veltramonic.HostTests {

// The live-object count the host test program ends with (Harness.Finish): it must see what a
// host keeps and what the library keeps of the host's objects, and forget what is gone.
public static class LiveObjectTests {
  static readonly TimeSpan Short = TimeSpan.FromSeconds(1);

  // Made and dropped on a thread of its own, which ends: no stale copy of the reference is
  // left on a stack the collector scans.
  static void DropStoreOnThread() {
    var thread = new Thread(() => new KVStore().setStringAt("dropped", "x"));
    thread.Start();
    thread.Join();
  }

  public static void Register(Harness h) {
    h.Run("live objects: a proxy the host keeps is counted until it is disposed or collected", () => {
      var before = LiveObjects.Handles();
      var kept = new KVStore();
      var copy = new KVStore(kept);
      var scope = " (live objects: a proxy the host keeps is counted until it is disposed or collected)";
      h.Equal("KVStore" + scope + ",KVStore" + scope, string.Join(",", LiveObjects.SettleSince(before, Short)),
              "both proxies own a handle, named with the test that made them");
      kept.Dispose();
      h.Equal(1, LiveObjects.Since(before).Count, "disposed: one left");
      copy.Dispose();
      h.Equal(0, LiveObjects.Since(before).Count, "both disposed");
      DropStoreOnThread();
      h.Equal(0, LiveObjects.SettleSince(before, Harness.DefaultLiveObjectBound).Count,
              "a dropped proxy is released by its finalizer");
      var borrowed = Probe.probeSignal();
      h.Equal(0, LiveObjects.Since(before).Count, "a borrowed result owns nothing");
      GC.KeepAlive(borrowed);
    });

    h.Run("live objects: a host implementation the library still holds stays counted", () => {
      var before = LiveObjects.Handles();
      var impl = new RecordingIntIntString();
      using (var function = new IntIntString(impl)) {
        Probe.holdOnThread(function);
      }
      impl.Dispose();
      h.Equal("RecordingIntIntString (live objects: a host implementation the library still holds stays counted)",
              string.Join(",", LiveObjects.SettleSince(before, Short)),
              "held by a library thread after the host disposed of it");
      Probe.releaseHeld();
      h.Equal(0, LiveObjects.SettleSince(before, Harness.DefaultLiveObjectBound).Count,
              "gone once the library let go");
    });

    h.Run("live objects: the end-of-run check names what is left and passes once it is gone", () => {
      var before = LiveObjects.Handles();
      var leaked = new KVStore();
      var report = Harness.LiveObjectsLeft(before, Short);
      h.Equal("library objects still owned by the host: KVStore (live objects: the end-of-run check names what is left and passes once it is gone)",
              report, "a kept proxy is reported");
      leaked.Dispose();
      h.Equal("", Harness.LiveObjectsLeft(before, Short), "nothing once it is disposed");
      h.Throws<ArgumentNullException>(() => new BluetoothPeer((CMacAddress)null), "",
                                      "a constructor whose export fails");
      h.Equal("", Harness.LiveObjectsLeft(before, Short), "a failed constructor owns nothing");
    });
  }
}

}
