using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using System.Threading;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.obex;
using Veltramonic.Swig.sms_model;

namespace Veltramonic.HostTests {

// What a host's callback was called with, one text per call; waits are bounded.
class CallLog {
  readonly List<string> calls = new List<string>();

  public void Add(string call) {
    lock (calls) {
      calls.Add(call);
      Monitor.PulseAll(calls);
    }
  }

  // The first `count` calls, or as many as came in time.
  public List<string> Wait(int count) {
    var deadline = DateTime.UtcNow.AddMilliseconds(EmulatedPhone.PatienceMs);
    lock (calls) {
      while (calls.Count < count) {
        var left = deadline - DateTime.UtcNow;
        if (left <= TimeSpan.Zero) break;
        Monitor.Wait(calls, left);
      }
      return new List<string>(calls);
    }
  }

  // A listing's completion: keeps the items and logs "<count>:<code>".
  public void AddListing<T>(List<T> store, IEnumerable<T> items, error_code code) {
    var listed = items.ToList();
    lock (store) store.AddRange(listed);
    Add(listed.Count + ":" + code.value());
    code.Dispose();
  }

  public string First() {
    var all = Wait(1);
    return all.Count > 0 ? all[0] : "(no call)";
  }
}

class CodeLog : ErrorCodeCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public override void call(error_code code) { Log.Add(code.value().ToString()); code.Dispose(); }
}

class ConversationsLog : SmsConversationsCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public readonly List<SmsConversation> Conversations = new List<SmsConversation>();
  public override void call(SmsConversationVector list, error_code code) { Log.AddListing(Conversations, list, code); }
}

class MessagesLog : SmsMessagesCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public readonly List<SmsMessage> Messages = new List<SmsMessage>();
  public override void call(SmsMessageVector list, error_code code) { Log.AddListing(Messages, list, code); }
}

class SentLog : SmsMessageWithErrorCodeCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public override void call(SmsMessage message, error_code code) {
    Log.Add(message == null ? "null:" + code.value()
                            : message.handle + "|" + message.receiverNumber + "|" + message.handleInternal + "|" +
                                  message.conversationId + "|" + message.incoming + ":" + code.value());
    code.Dispose();
  }
}

class IncomingLog : SmsMessageCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public override void call(SmsMessage message) {
    Log.Add(message.handle + "|" + message.senderNumber + "|" + message.senderName + "|" + message.text + "|" +
            message.incoming);
  }
}

// A session the host derives from: it consumes the fetched messages whose text starts with
// "#sys" (the library asks it, through the director, before dispatching each message).
class HostSms : Sms {
  public readonly CallLog Consumed = new CallLog();
  public override bool processIncomingSystemMessage(SmsMessage message) {
    if (!message.text.StartsWith("#sys", StringComparison.Ordinal)) return false;
    Consumed.Add(message.text);
    return true;
  }
}

// The MAP session through the exports, against the emulated phone on loopback: what a host
// does to show conversations, send a message and hear of a new one, and how the reconnecting
// session carries it over a link drop.
public static class SmsSessionTests {
  const int ConnectionRejected = 20006;
  const int TransportDisconnected = 20122;

  static ByteVector Utf8(string text) { return new ByteVector(Encoding.UTF8.GetBytes(text)); }

  public static void Register(Harness h) {
    h.Run("sms session: conversations, messages, send and an incoming message through the exports", () => {
      EmulatedPhone.With(new[] { "--mns", "free", "--seed", "7", "--conversations", "6", "--messages", "8" }, phone => {
        using (var sms = new Sms())
        using (var peer = EmulatedPhone.Peer()) {
          var connected = new CodeLog();
          sms.connect(peer, new ErrorCodeCallback(connected));
          h.Equal("0", connected.Log.First(), "connect");
          h.Equal("connected", phone.WaitFor("mns")["event"], "the phone reached the session's notification server");

          var conversations = new ConversationsLog();
          sms.getConvoListThroughBt(0, 100, new SmsConversationsCallback(conversations));
          h.Equal("6:0", conversations.Log.First(), "six conversations");
          h.Equal(6, conversations.Conversations.Select(c => c.id).Distinct().Count(), "each its own id");

          var first = conversations.Conversations[0];
          var messages = new MessagesLog();
          sms.getConversationThroughBt(first.id, "", 0, 100, new SmsMessagesCallback(messages));
          h.Equal("8:0", messages.Log.First(), "the first conversation's eight messages");
          h.Check(messages.Messages.All(m => m.text.Length > 0), "each with its text");
          h.Equal(8, messages.Messages.Select(m => m.handle).Distinct().Count(), "each its own handle");

          var sent = new SentLog();
          using (var numbers = new StringVector(new[] { "+15550001111" }))
          using (var body = Utf8("Caf\u00e9 at 5?")) {
            sms.sendMessage(0, "pc-1", numbers, body, "conv-9", 42, new SmsMessageWithErrorCodeCallback(sent));
          }
          var sentCall = sent.Log.First();
          var pushed = phone.WaitFor("pushed");
          h.Equal(pushed["handle"] + "|+15550001111|pc-1|conv-9|False:0", sentCall, "the sent message as the host gets it");
          h.Equal("Caf\u00e9 at 5?", pushed["text"], "the phone got the text");

          var incoming = new IncomingLog();
          sms.setSmsThroughAppDisabledFlag(true);
          using (var slot = new SmsMessageCallback(incoming))
          using (sms.onIncomingMessage.connect(slot)) {
            var made = phone.Command("event new-message from=+15550003333 name=Ann%20Lee text=caf%C3%A9%20at%205");
            h.Equal("ok", made.Kind, "the phone made the message");
            h.Equal(made["handle"] + "|+15550003333|Ann Lee|caf\u00e9 at 5|True", incoming.Log.First(),
                    "onIncomingMessage in the host with the message's fields");
          }

          var disconnected = new CodeLog();
          sms.disconnect(new ErrorCodeCallback(disconnected));
          h.Equal("0", disconnected.Log.First(), "disconnect");
        }
      });
    });

    h.Run("sms session: a host-derived session consumes the messages it wants, through the director", () => {
      EmulatedPhone.With(new[] { "--mns", "free" }, phone => {
        using (var sms = new HostSms())
        using (var peer = EmulatedPhone.Peer()) {
          var connected = new CodeLog();
          sms.connect(peer, new ErrorCodeCallback(connected));
          h.Equal("0", connected.Log.First(), "connect");
          h.Equal("connected", phone.WaitFor("mns")["event"], "notifications are up");
          sms.setSmsThroughAppDisabledFlag(true);
          var incoming = new IncomingLog();
          using (var slot = new SmsMessageCallback(incoming))
          using (sms.onIncomingMessage.connect(slot)) {
            phone.Command("event new-message from=+15550004444 text=%23sys%20ping");
            var plain = phone.Command("event new-message from=+15550004444 text=hello");
            // Events are handled in order: once the second is dispatched, the first was offered.
            var dispatched = incoming.Log.First();
            h.Check(dispatched.StartsWith(plain["handle"] + "|+15550004444|", StringComparison.Ordinal) &&
                        dispatched.EndsWith("|hello|True", StringComparison.Ordinal),
                    "the plain message is dispatched: " + dispatched);
            h.Equal("#sys ping", string.Join(",", sms.Consumed.Wait(1)), "the host consumed the other one");
            h.Equal(1, incoming.Log.Wait(1).Count, "a consumed message is not dispatched");
          }
        }
      });
    });

    h.Run("sms session: init takes the host's app link; its loss makes the session fetch messages itself", () => {
      EmulatedPhone.With(new[] { "--mns", "free" }, phone => {
        using (var sms = new Sms())
        using (var appLink = new HostBluetoothService())
        using (var peer = EmulatedPhone.Peer()) {
          sms.init(appLink, peer);
          sms.setLegacyMode(true);
          var connected = new CodeLog();
          sms.connect(peer, new ErrorCodeCallback(connected));
          h.Equal("0", connected.Log.First(), "connect");
          h.Check(!sms.getSmsThroughAppDisabledFlag(), "the app path is on while the app is there");
          using (var gone = new ServiceErrors().getErrorCode(20004)) appLink.dispatchOnDisconnected(gone);
          // A job queued after the app link's news: once it is done, the news has been taken.
          var fetched = new SentLog();
          sms.getMsg("no-such-handle", new SmsMessageWithErrorCodeCallback(fetched));
          fetched.Log.First();
          h.Check(sms.getSmsThroughAppDisabledFlag(), "the app path is off once the app link is gone");
        }
      });
    });

    h.Run("sms reconnectable: an empty interval list is refused", () => {
      using (var none = new UintVector()) {
        h.Throws<ApplicationException>(() => new SmsReconnectable(none).Dispose(),
                                       "AutoReconnector: the interval list is empty", "no interval");
      }
    });

    h.Run("sms reconnectable: refused, then connected, then reconnected after a link drop", () => {
      // The phone refuses the first CONNECT, and later drops the link under a request.
      EmulatedPhone.With(new[] { "--mns", "free", "--conversations", "6", "--fault", "map:error:1:0xC3" }, phone => {
        using (var intervals = new UintVector(new uint[] { 20, 40 }))
        using (var sms = new SmsReconnectable(intervals))
        using (var peer = EmulatedPhone.Peer()) {
          var attempts = new CodeLog();
          var lost = new CodeLog();
          using (var lostSlot = new ErrorCodeCallback(lost))
          using (sms.onDisconnected.connect(lostSlot)) {
            sms.connect(peer, new ErrorCodeCallback(attempts));
            h.Equal(ConnectionRejected + ",0", string.Join(",", attempts.Log.Wait(2)),
                    "the host hears the refused attempt, then the one that got through");
            h.Equal("connected", phone.WaitFor("mns")["event"], "notifications are up");

            h.Equal("ok", phone.Command("fault map:drop:1").Kind, "the phone is told to drop the link");
            var failed = new ConversationsLog();
            sms.getConvoListThroughBt(0, 100, new SmsConversationsCallback(failed));
            h.Check(failed.Log.First() != "6:0", "the listing under the drop fails");
            h.Equal(TransportDisconnected.ToString(), lost.Log.First(), "onDisconnected with the drop");
            h.Equal(ConnectionRejected + ",0,0", string.Join(",", attempts.Log.Wait(3)), "connected again by itself");

            var listed = new ConversationsLog();
            sms.getConvoListThroughBt(0, 100, new SmsConversationsCallback(listed));
            h.Equal("6:0", listed.Log.First(), "the session works again");

            var disconnected = new CodeLog();
            sms.disconnect(new ErrorCodeCallback(disconnected));
            h.Equal("0", disconnected.Log.First(), "disconnect");
          }
        }
      });
    });
  }
}

}
