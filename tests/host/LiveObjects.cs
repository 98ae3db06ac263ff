using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;

namespace Veltramonic.Swig {

// The native handles the host's proxies own, as the proxies report them when compiled with
// VLT_LIVE_OBJECTS (host_boundary.py adds the reports; only this test program defines it). A
// handle is live from the proxy constructor that takes ownership until the proxy deletes it or
// hands it to the library. Keyed by the handle's address: a handle is owned by one proxy.
public static class LiveObjects {
  static readonly object gate = new object();
  static readonly Dictionary<IntPtr, string> live = new Dictionary<IntPtr, string>();

  // Named with each handle made while it is set: the test that made it.
  public static volatile string Scope = "";

  // A constructor whose export failed (a pending exception) made no object: its handle is null.
  public static void Created(IntPtr handle, object proxy) {
    if (handle == IntPtr.Zero) return;
    lock (gate) live[handle] = proxy.GetType().Name + " (" + Scope + ")";
  }

  public static void Released(IntPtr handle) {
    lock (gate) {
      if (live.Remove(handle)) Monitor.PulseAll(gate);
    }
  }

  public static HashSet<IntPtr> Handles() {
    lock (gate) return new HashSet<IntPtr>(live.Keys);
  }

  // The type names (and the tests that made them) of the handles live now that were not live in `before`, sorted.
  public static List<string> Since(HashSet<IntPtr> before) {
    lock (gate) {
      return live.Where(e => !before.Contains(e.Key)).Select(e => e.Value).OrderBy(n => n, StringComparer.Ordinal).ToList();
    }
  }

  // Collects and finalizes until no handle is live that was not live in `before`, or `bound`
  // has passed; answers what is still live then. Library threads may drop their last copy of a
  // host object a moment after the host's call returned: each release wakes the wait.
  public static List<string> SettleSince(HashSet<IntPtr> before, TimeSpan bound) {
    var deadline = DateTime.UtcNow + bound;
    while (true) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
      lock (gate) {
        var left = Since(before);
        var remaining = deadline - DateTime.UtcNow;
        if (left.Count == 0 || remaining <= TimeSpan.Zero) return left;
        Monitor.Wait(gate, remaining < TimeSpan.FromMilliseconds(50) ? remaining : TimeSpan.FromMilliseconds(50));
      }
    }
  }
}

}
