using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.CompilerServices;
using System.Threading;
using Veltramonic.Swig;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.contacts_model;
using Veltramonic.Swig.input;
using Veltramonic.Swig.obex;
using Veltramonic.Swig.sms_model;

namespace Veltramonic.HostTests {

class ThrowingIncoming : SmsMessageCallbackImpl {
  public int Calls;
  public override void call(SmsMessage message) {
    Interlocked.Increment(ref Calls);
    throw new InvalidOperationException("incoming boom");
  }
}

class ThrowingCode : ErrorCodeCallbackImpl {
  readonly string text;
  public int Calls;
  public ThrowingCode(string text) { this.text = text; }
  public override void call(error_code code) {
    Interlocked.Increment(ref Calls);
    code.Dispose();
    throw new InvalidOperationException(text);
  }
}

// A context whose named-key lookup (made by the library on its own thread for each key down,
// on a phone of version 7 or later) throws.
class ThrowingContext : HidHostContext {
  public int Lookups;
  public override int mapVK(int namedKey) {
    Interlocked.Increment(ref Lookups);
    throw new InvalidOperationException("context boom");
  }
}

// What a host written the ordinary way does: callbacks that throw, and objects it never
// disposes.
public static class HostSafetyTests {
  const string PhoneAddress = "00:11:22:33:44:55";

  // A connected session and everything the host made for it, dropped without Dispose.
  [MethodImpl(MethodImplOptions.NoInlining)]
  static string ConnectAndDrop() {
    var sms = new Sms();
    var connected = new CodeLog();
    sms.connect(EmulatedPhone.Peer(), new ErrorCodeCallback(connected));
    var incoming = new IncomingLog();
    sms.onIncomingMessage.connect(new SmsMessageCallback(incoming));
    return connected.Log.First();
  }

  static bool LogMentions(string dir, string text) {
    foreach (var file in Directory.GetFiles(dir, "*.log", SearchOption.AllDirectories)) {
      if (File.ReadAllText(file).Contains(text)) return true;
    }
    return false;
  }

  public static void Register(Harness h) {
    h.Run("host safety: a connected session left to the collector goes, and the phone takes the next one", () => {
      EmulatedPhone.With(new[] { "--mns", "free" }, phone => {
        var before = LiveObjects.Handles();
        h.Equal("0", ConnectAndDrop(), "the dropped session connected");
        h.Equal("connected", phone.WaitFor("mns")["event"], "its notifications were up");
        h.Equal(0, LiveObjects.SettleSince(before, Harness.DefaultLiveObjectBound).Count,
                "the session, its peer, callbacks and slots were released by their finalizers");
        using (var sms = new Sms())
        using (var peer = EmulatedPhone.Peer()) {
          var connected = new CodeLog();
          using (var callback = new ErrorCodeCallback(connected)) sms.connect(peer, callback);
          h.Equal("0", connected.Log.First(), "a new session connects");
        }
      });
    });

    h.Run("host safety: a host that returns from Main with sessions connected exits (child)", () => {
      int exit;
      var output = Child.Run("safety-exit-connected", Child.NewTempDir("exit"), out exit, Harness.ChildExitBoundMs);
      h.Equal(0, exit, "the child exits by itself with its status; output: " + output);
      h.Check(output.Contains("sms=0\nincoming=1\nhid=0\nbook=0\nheld=fault\nready\n"),
              "the sessions were connected and in use, a pull in flight, when Main returned: " + output);
    });

    h.Run("host safety: callbacks that throw are logged and the library goes on (child)", () => {
      int exit;
      var dir = Child.NewTempDir("safety");
      var output = Child.Run("safety-throwing-callbacks", dir, out exit);
      h.Equal(0, exit, "the child ends normally; output: " + output);
      h.Check(output.Contains("incoming=hello again|1\n"),
              "the next message reached the next slot, the thrower ran once per message: " + output);
      h.Check(output.Contains("reconnected=0\n"), "the session reconnected after its handler threw: " + output);
      h.Check(output.Contains("hid-disconnect=0 lookups>0\n"),
              "the HID service still answers after its context threw: " + output);
      foreach (var text in new[] { "incoming boom", "lost boom", "context boom" }) {
        h.Check(LogMentions(dir, "InvalidOperationException: " + text), "logged: " + text);
      }
    });
  }

  public static int RunScenario(string name) {
    switch (name) {
      case "safety-throwing-callbacks":
        Common.set_log_level(0);
        ThrowingCallbacks();
        break;
      case "safety-exit-connected":
        Common.set_log_level(0);
        LeaveConnected();
        break;
      default:
        Console.Write("unknown scenario " + name + "\n");
        return 2;
    }
    Console.Write("ready\n");
    return 0;
  }

  // An SMS session with a slot on its notifications, the HID service, and a phone book whose
  // pull the phone holds, all connected and none disposed when Main returns; the phone ends
  // when the exit closes its input.
  static void LeaveConnected() {
    var phone = new EmulatedPhone("--mns", "free");
    Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", phone.PeerMapPath);
    var sms = new Sms();
    var connected = new CodeLog();
    sms.connect(EmulatedPhone.Peer(), new ErrorCodeCallback(connected));
    Console.Write("sms=" + connected.Log.First() + "\n");
    phone.WaitFor("mns");
    sms.setSmsThroughAppDisabledFlag(true);
    var incoming = new IncomingLog();
    sms.onIncomingMessage.connect(new SmsMessageCallback(incoming));
    phone.Command("event new-message from=+15550001111 text=hello");
    Console.Write("incoming=" + incoming.Log.Wait(1).Count + "\n");

    var configuration = new KVStore();
    configuration.setStringAt("osVersion", "8.1");
    var service = new HidInputClient(configuration);
    service.setInputContext(new HidHostContext());
    var hidConnected = new WaitedCompletion();
    service.connect(EmulatedPhone.Peer(), new ErrorCodeCallback(hidConnected));
    Console.Write("hid=" + hidConnected.Wait() + "\n");

    var book = new PhoneBook();
    var bookConnected = new CodeLog();
    book.connect(EmulatedPhone.Peer(), new ErrorCodeCallback(bookConnected));
    Console.Write("book=" + bookConnected.Log.First() + "\n");
    phone.Command("fault pbap:hold:1");
    book.getContacts(new ContactVectorCallback(new ContactsLog()));
    Console.Write("held=" + phone.WaitFor("fault").Kind + "\n");
    GC.KeepAlive(sms);
    GC.KeepAlive(service);
    GC.KeepAlive(book);
  }

  static void ThrowingCallbacks() {
    EmulatedPhone.With(new[] { "--mns", "free" }, phone => {
      using (var sms = new Sms())
      using (var peer = EmulatedPhone.Peer()) {
        var connected = new CodeLog();
        using (var callback = new ErrorCodeCallback(connected)) sms.connect(peer, callback);
        connected.Log.First();
        phone.WaitFor("mns");
        sms.setSmsThroughAppDisabledFlag(true);
        var thrower = new ThrowingIncoming();
        var incoming = new IncomingLog();
        using (var first = new SmsMessageCallback(thrower))
        using (var second = new SmsMessageCallback(incoming))
        using (sms.onIncomingMessage.connect(first))
        using (sms.onIncomingMessage.connect(second)) {
          phone.Command("event new-message from=+15550001111 text=hello");
          phone.Command("event new-message from=+15550001111 text=hello%20again");
          var calls = incoming.Log.Wait(2);
          Console.Write("incoming=" + (calls.Count == 2 ? calls[1].Split('|')[3] : "(missing)") + "|" +
                        (thrower.Calls == 2 ? 1 : 0) + "\n");
        }
      }
    });

    EmulatedPhone.With(new[] { "--mns", "free", "--conversations", "2" }, phone => {
      using (var intervals = new UintVector(new uint[] { 20, 40 }))
      using (var sms = new SmsReconnectable(intervals))
      using (var peer = EmulatedPhone.Peer())
      using (var lost = new ErrorCodeCallback(new ThrowingCode("lost boom")))
      using (sms.onDisconnected.connect(lost)) {
        var attempts = new CodeLog();
        using (var callback = new ErrorCodeCallback(attempts)) sms.connect(peer, callback);
        attempts.Log.Wait(1);
        phone.WaitFor("mns");
        phone.Command("fault map:drop:1");
        var failed = new ConversationsLog();
        using (var listed = new SmsConversationsCallback(failed)) sms.getConvoListThroughBt(0, 100, listed);
        failed.Log.First();
        var all = attempts.Log.Wait(2);
        Console.Write("reconnected=" + (all.Count == 2 ? all[1] : "(none)") + "\n");
        var disconnected = new CodeLog();
        using (var callback = new ErrorCodeCallback(disconnected)) sms.disconnect(callback);
        disconnected.Log.First();
      }
    });

    using (var phone = new EmulatedPhone(new string[0]))
    using (var context = new ThrowingContext())
    using (var configuration = new KVStore()) {
      Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", phone.PeerMapPath);
      configuration.setStringAt("osVersion", "8.1");
      using (var service = new HidInputClient(configuration))
      using (var address = new CMacAddress(PhoneAddress))
      using (var peer = new BluetoothPeer(address)) {
        service.setInputContext(context);
        var connected = new WaitedCompletion();
        using (var callback = new ErrorCodeCallback(connected)) service.connect(peer, callback);
        connected.Wait();
        context.Type(0x48, 0x23);
        context.Type(0x49, 0x17);
        var done = new WaitedCompletion();
        using (var callback = new ErrorCodeCallback(done)) {
          // Queued behind the keys on the service's thread: the lookups have been made by then.
          service.disconnect(callback);
          Console.Write("hid-disconnect=" + done.Wait() + (context.Lookups > 0 ? " lookups>0" : " lookups=0") + "\n");
        }
        done.Dispose();
        connected.Dispose();
      }
      Environment.SetEnvironmentVariable("VELTRAMONIC_PEER_MAP", null);
    }
  }
}

}
