using System;
using System.Collections.Generic;
using System.Linq;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;

namespace Veltramonic.HostTests {

// Records the codes a completion is called with.
class RecordingCompletion : ErrorCodeCallbackImpl {
  public readonly List<int> Codes = new List<int>();
  public int Pins, Unpins;
  public override void pin() { Pins++; }
  public override bool unpin() { Unpins++; return false; }
  public override void call(error_code code) { Codes.Add(code.value()); code.Dispose(); }
}

// A session written by the host: connect answers ConnectionFailure, disconnect succeeds;
// forceDisconnect and dispatchOnDisconnected are left to the library's implementations.
class HostBluetoothService : IBluetoothService {
  public readonly List<BluetoothPeer> Peers = new List<BluetoothPeer>();
  public override void connect(BluetoothPeer peer, ErrorCodeCallback callback) {
    Peers.Add(peer);
    using (var failure = new ServiceErrors().getErrorCode(20002)) callback.call(failure);
    callback.Dispose();
  }
  public override void disconnect(ErrorCodeCallback callback) {
    using (var success = new error_code()) callback.call(success);
    callback.Dispose();
  }
}

class RecordingPeerError : PeerCallbackErrorImpl {
  public readonly List<string> Calls = new List<string>();
  public readonly List<BluetoothPeer> Peers = new List<BluetoothPeer>();
  public int Pins, Unpins;
  public override void pin() { Pins++; }
  public override bool unpin() { Unpins++; return false; }
  public override void call(BluetoothPeer peer, error_code code) {
    Calls.Add((peer == null ? "null" : peer.name()) + ":" + code.value());
    if (peer != null) Peers.Add(peer);
    code.Dispose();
  }
}

class RecordingPeer : PeerCallbackImpl {
  public readonly List<string> Names = new List<string>();
  public override void call(BluetoothPeer peer) { Names.Add(peer == null ? "null" : peer.name()); }
}

class RecordingPeerList : PeerListUpdateCallbackImpl {
  public readonly List<string> Calls = new List<string>();
  public BluetoothPeerVector Last;
  public override void call(bool flag, BluetoothPeerVector peers) {
    Calls.Add(flag + ":" + string.Join(",", peers.Select(p => p.name())));
    Last = peers;
  }
}

public static class BluetoothTests {
  const string FunctionError = "boost::function< void (boost::shared_ptr< veltramonic::BluetoothPeer >,boost::system::error_code) > const & type is null";
  const string VectorNull = "std::vector< boost::shared_ptr< veltramonic::BluetoothPeer > > const & type is null";

  // The host's own calls of an override stay in C#; these go through the exports, which call the
  // operation through the library's virtual table, as a session of the library would.
  static void LibraryConnect(IBluetoothService service, BluetoothPeer peer, ErrorCodeCallback callback) {
    BluetoothPINVOKE.IBluetoothService_connect(IBluetoothService.getCPtr(service), BluetoothPeer.getCPtr(peer),
                                               ErrorCodeCallback.getCPtr(callback));
    if (BluetoothPINVOKE.SWIGPendingException.Pending) throw BluetoothPINVOKE.SWIGPendingException.Retrieve();
  }

  static void LibraryDisconnect(IBluetoothService service, ErrorCodeCallback callback) {
    BluetoothPINVOKE.IBluetoothService_disconnect(IBluetoothService.getCPtr(service), ErrorCodeCallback.getCPtr(callback));
    if (BluetoothPINVOKE.SWIGPendingException.Pending) throw BluetoothPINVOKE.SWIGPendingException.Retrieve();
  }

  // By index: the stock enumerator takes an empty element for a modified collection.
  static string Names(BluetoothPeerVector v) {
    var names = new List<string>();
    for (int i = 0; i < v.Count; i++) {
      var p = v[i];
      names.Add(p == null ? "null" : p.name());
    }
    return string.Join(",", names);
  }

  static BluetoothPeerVector Vector(params string[] names) {
    var v = new BluetoothPeerVector();
    foreach (var n in names) v.Add(new BluetoothPeer(n));
    return v;
  }

  public static void Register(Harness h) {
    h.Run("bluetooth peer: constructors and fields", () => {
      using (var address = new CMacAddress("00:12:aa:bb:cc:dd"))
      using (var byAddress = new BluetoothPeer(address))
      using (var byText = new BluetoothPeer("Ann's phone"))
      using (var nullText = new BluetoothPeer((string)null))
      using (var full = new BluetoothPeer(address, "Pixel \U0001F600", 0x5A020C, true)) {
        h.Equal("00:12:AA:BB:CC:DD", byAddress.address().getStdStringAddress(), "address");
        h.Equal("", byAddress.name(), "empty name");
        h.Equal(0u, byAddress.deviceClass(), "class 0");
        h.Check(!byAddress.isPaired(), "not paired");
        h.Equal("Ann's phone", byText.name(), "the narrow text is the name");
        h.Check(byText.address().isEmpty(), "and the address stays empty");
        h.Equal("", nullText.name(), "a null text is an empty name");
        h.Equal("Pixel \U0001F600", full.name(), "wide name round trip");
        h.Equal(0x5A020Cu, full.deviceClass(), "class");
        h.Check(full.isPaired(), "paired");
        h.Equal(BluetoothDeviceType.Phone, full.deviceType(), "major class 0x02");
        full.update("Renamed", 0x001F00, false);
        h.Equal("Renamed", full.name(), "update name");
        h.Equal(BluetoothDeviceType.Unknown, full.deviceType(), "uncategorized");
        h.Check(!full.isPaired(), "update pairing");
      }
      ArgumentChecks.Null(h, "veltramonic::CMacAddress const & type is null",
          () => new BluetoothPeer((CMacAddress)null), "null address");
    });

    h.Run("bluetooth peer: device types and staleness", () => {
      var cases = new[] {
        new { Class = 0x000000u, Type = BluetoothDeviceType.Miscellaneous },
        new { Class = 0x000104u, Type = BluetoothDeviceType.Computer },
        new { Class = 0x240404u, Type = BluetoothDeviceType.AudioVideo },
        new { Class = 0x002540u, Type = BluetoothDeviceType.Peripheral },
        new { Class = 0x000900u, Type = BluetoothDeviceType.Health },
        new { Class = 0x000A00u, Type = BluetoothDeviceType.Unknown },
      };
      using (var address = new CMacAddress(1UL)) {
        foreach (var c in cases) {
          using (var peer = new BluetoothPeer(address, "", c.Class, false)) {
            h.Equal(c.Type, peer.deviceType(), "class 0x" + c.Class.ToString("X6"));
          }
        }
        using (var peer = new BluetoothPeer(address)) {
          h.Check(!peer.isStale(), "fresh after construction");
          peer.markStale();
          h.Check(peer.isStale(), "stale once marked");
          peer.touch();
          h.Check(!peer.isStale(), "fresh after touch");
        }
      }
    });

    h.Run("bluetooth service: a host implementation through the director", () => {
      using (var service = new HostBluetoothService())
      using (var address = new CMacAddress("00:12:AA:BB:CC:DD")) {
        var completion = new RecordingCompletion();
        var disconnected = new RecordingCompletion();
        var eventErrors = new RecordingCompletion();
        using (var callback = new ErrorCodeCallback(completion))
        using (var onDisconnected = new ErrorCodeCallback(disconnected))
        using (var onEventError = new ErrorCodeCallback(eventErrors)) {
          var peer = new BluetoothPeer(address, "Phone", 0x5A020C, true);
          LibraryConnect(service, peer, callback);
          h.Equal("20002", string.Join(",", completion.Codes), "the host's connect answered");
          h.Equal(1, service.Peers.Count, "the host saw the peer");
          // The host is handed the library's record itself, and may keep it.
          service.Peers[0].update("Seen by host", 0x5A020C, true);
          h.Equal("Seen by host", peer.name(), "same record");
          peer.Dispose();
          h.Equal("Seen by host", service.Peers[0].name(), "the host's handle keeps the peer");

          LibraryDisconnect(service, callback);
          service.forceDisconnect(callback);
          h.Equal("20002,0,0", string.Join(",", completion.Codes),
                  "disconnect by the host; forceDisconnect succeeds at once without an override");
          LibraryDisconnect(service, null);  // a null completion is one that does nothing

          service.onDisconnected.connect(onDisconnected).Dispose();
          service.onEventError.connect(onEventError).Dispose();
          h.Equal(1u, service.onDisconnected.num_slots(), "one slot");
          using (var lost = new ObexErrors().getErrorCode(20122)) service.dispatchOnDisconnected(lost);
          h.Equal("20122", string.Join(",", disconnected.Codes), "onDisconnected raised with the code");
          h.Equal(0, eventErrors.Codes.Count, "onEventError untouched");

          ArgumentChecks.Null(h, "veltramonic::BluetoothPeer const & reference is null",
              () => LibraryConnect(service, null, callback), "null peer");
          h.Equal(1, service.Peers.Count, "connect not called for a null peer");
          ArgumentChecks.Null(h, "boost::system::error_code const & type is null",
              () => service.dispatchOnDisconnected(null), "null code");

          service.onDisconnected.disconnect_all_slots();
          service.onEventError.disconnect_all_slots();
        }
        h.Equal(1, disconnected.Unpins, "signal slots released");
        foreach (var p in service.Peers) p.Dispose();
      }

      using (var bare = new IBluetoothService())
      using (var peer = new BluetoothPeer("x")) {
        h.Throws<ApplicationException>(() => bare.connect(peer, null),
            "Attempt to invoke pure virtual method veltramonic::IBluetoothService::connect", "pure connect");
        h.Throws<ApplicationException>(() => bare.disconnect(null),
            "Attempt to invoke pure virtual method veltramonic::IBluetoothService::disconnect", "pure disconnect");
      }
    });

    h.Run("bluetooth families: peer callbacks end to end", () => {
      var impl = new RecordingPeerError();
      using (var peer = new BluetoothPeer("Ann"))
      using (var code = new ServiceErrors().getErrorCode(20004)) {
        var function = new PeerCallbackError(impl);
        var copy = new PeerCallbackError(function);
        h.Equal(1, impl.Pins, "pinned once");
        function.call(peer, code);
        copy.call(null, code);
        h.Equal("Ann:20004,null:20004", string.Join(",", impl.Calls), "peer and code reach the host");
        impl.Peers[0].update("Ann B.", 0, false);
        h.Equal("Ann B.", peer.name(), "the host got the same record");
        function.Dispose();
        h.Equal(0, impl.Unpins, "a copy still holds the host object");
        copy.Dispose();
        h.Equal(1, impl.Unpins, "unpinned with the last copy");
        foreach (var p in impl.Peers) p.Dispose();
      }
      ArgumentChecks.Null(h, FunctionError, () => new PeerCallbackError((PeerCallbackError)null), "null function");

      var single = new RecordingPeer();
      using (var function = new PeerCallback(single))
      using (var peer = new BluetoothPeer("Bo")) {
        function.call(peer);
        function.call(null);
        h.Equal("Bo,null", string.Join(",", single.Names), "PeerCallback");
      }
      // An implementation pins itself: only a missing call is a pure virtual call.
      using (var bare = new PeerCallback(new PeerCallbackImpl()))
      using (var peer = new BluetoothPeer("Bo")) {
        h.Throws<ApplicationException>(() => bare.call(peer),
            "Attempt to invoke pure virtual method PeerCallbackImpl::call", "no call delegate");
      }

      var list = new RecordingPeerList();
      using (var function = new PeerListUpdateCallback(list))
      using (var peers = Vector("A", "B")) {
        function.call(true, peers);
        h.Equal("True:A,B", string.Join(",", list.Calls), "flag and peers");
        list.Last[1].update("B2", 0, false);
        h.Equal("B2", peers[1].name(), "the host's vector is a copy holding the same records");
        list.Last.Clear();
        h.Equal(2, peers.Count, "and the vector itself is the host's own");
        ArgumentChecks.Null(h, VectorNull, () => function.call(false, null), "null vector");
        h.Equal(1, list.Calls.Count, "not called for a null vector");
        list.Last.Dispose();
      }
    });

    h.Run("bluetooth peer vector: operations share the records", () => {
      using (var v = Vector("A", "B", "C")) {
        var b = v[1];
        b.update("B2", 0, false);
        h.Equal("A,B2,C", Names(v), "an element is the record, not a copy");
        using (var d = new BluetoothPeer("D")) v.Insert(3, d);  // at size: appends
        h.Equal("D", v[3].name(), "the vector keeps a peer whose handle the host dropped");
        v.Insert(0, null);
        h.Equal("null,A,B2,C,D", Names(v), "an empty pointer is an element like any other");
        v.RemoveAt(0);
        using (var mid = v.GetRange(1, 2)) h.Equal("B2,C", Names(mid), "GetRange");
        using (var tail = v.GetRange(4, 0)) h.Equal(0, tail.Count, "GetRange(size, 0)");
        v.Reverse(1, 2);
        v.Reverse();
        h.Equal("D,B2,C,A", Names(v), "Reverse");
        using (var more = Vector("E", "F")) {
          v.SetRange(2, more);
          v.InsertRange(0, more);
          v.AddRange(more);
        }
        h.Equal("E,F,D,B2,E,F,E,F", Names(v), "SetRange, InsertRange, AddRange");
        v.RemoveRange(0, 4);
        h.Equal("E,F,E,F", Names(v), "RemoveRange");
        using (var copy = new BluetoothPeerVector(v)) {
          copy.Clear();
          h.Equal(4, v.Count, "a copy is a separate vector");
        }
        using (var repeated = BluetoothPeerVector.Repeat(b, 2)) {
          repeated[0].update("B3", 0, false);
          h.Equal("B3,B3", Names(repeated), "Repeat holds one record twice");
        }
        using (var reserved = new BluetoothPeerVector(16)) {
          h.Equal(0, reserved.Count, "capacity constructor");
          h.Check(reserved.Capacity >= 16, "capacity " + reserved.Capacity);
        }
        b.Dispose();
      }
      foreach (var name in new[] { "Contains", "IndexOf", "LastIndexOf", "Remove" }) {
        h.Check(typeof(BluetoothPeerVector).GetMethod(name) == null, "no equality operation " + name);
      }
    });

    h.Run("bluetooth peer vector: errors reach the host and change nothing", () => {
      var cases = new[] {
        new { What = "getitem(size)", Text = "index", Range = true, Act = (Action<BluetoothPeerVector>)(v => { var x = v[3]; }) },
        new { What = "setitem(-1)", Text = "index", Range = true, Act = (Action<BluetoothPeerVector>)(v => v[-1] = null) },
        new { What = "Insert(size + 1)", Text = "index", Range = true, Act = (Action<BluetoothPeerVector>)(v => v.Insert(4, null)) },
        new { What = "RemoveRange(0, -1)", Text = "count", Range = true, Act = (Action<BluetoothPeerVector>)(v => v.RemoveRange(0, -1)) },
        new { What = "Repeat(x, -1)", Text = "count", Range = true, Act = (Action<BluetoothPeerVector>)(v => BluetoothPeerVector.Repeat(null, -1)) },
        new { What = "GetRange(size + 1, 0)", Text = "invalid range", Range = false, Act = (Action<BluetoothPeerVector>)(v => v.GetRange(4, 0)) },
        new { What = "GetRange(1, int.MaxValue)", Text = "invalid range", Range = false, Act = (Action<BluetoothPeerVector>)(v => v.GetRange(1, int.MaxValue)) },
        new { What = "SetRange past the end", Text = "index", Range = true, Act = (Action<BluetoothPeerVector>)(v => { using (var two = Vector("x", "y")) v.SetRange(2, two); }) },
      };
      foreach (var c in cases) {
        using (var v = Vector("A", "B", "C")) {
          if (c.Range) ArgumentChecks.OutOfRange(h, c.Text, () => c.Act(v), c.What);
          else ArgumentChecks.Invalid(h, c.Text, () => c.Act(v), c.What);
          h.Equal("A,B,C", Names(v), c.What + " leaves the vector as it was");
        }
      }
      ArgumentChecks.Null(h, VectorNull, () => new BluetoothPeerVector((BluetoothPeerVector)null), "null copy");
      using (var v = Vector("A")) {
        ArgumentChecks.Null(h, VectorNull, () => v.AddRange(null), "null AddRange");
      }
    });
  }
}

}
