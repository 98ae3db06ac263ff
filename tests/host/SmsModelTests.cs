using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using Veltramonic.Swig.common;
using Veltramonic.Swig.sms_model;

namespace Veltramonic.HostTests {

class RecordingMessageWithCode : SmsMessageWithErrorCodeCallbackImpl {
  public readonly List<string> Calls = new List<string>();
  public readonly List<SmsMessage> Messages = new List<SmsMessage>();
  public int Pins, Unpins;
  public override void pin() { Pins++; base.pin(); }
  public override bool unpin() { Unpins++; return base.unpin(); }
  public override void call(SmsMessage message, error_code code) {
    Calls.Add((message == null ? "null" : message.handle) + ":" + code.value());
    if (message != null) Messages.Add(message);
    code.Dispose();
  }
}

class RecordingMessages : SmsMessagesCallbackImpl {
  public readonly List<string> Calls = new List<string>();
  public override void call(SmsMessageVector messages, error_code code) {
    Calls.Add(string.Join(",", messages.Select(m => m.handle)) + ":" + code.value());
    messages.Dispose();
    code.Dispose();
  }
}

class RecordingRequest : SmsConversationsRequestCallbackImpl {
  public readonly List<string> Calls = new List<string>();
  public override void call(int offset, int count,
      SWIGTYPE_p_boost__functionT_void_fboost__shared_ptrT_std__vectorT_veltramonic__SmsConversation_t_t_boost__system__error_codeF_t done) {
    Calls.Add(offset + "/" + count);
  }
}

public static class SmsModelTests {
  const string Smile = "\U0001F600";

  // The record is made here and only its field leaves: nothing but the field's proxy can keep
  // the record's proxy (and with it the record) alive.
  [MethodImpl(MethodImplOptions.NoInlining)]
  static StringVector GroupOfADroppedMessage(out WeakReference record) {
    var message = new SmsMessage();
    message.handlesGroup.Add("1F");
    message.handlesGroup.Add("20");
    record = new WeakReference(message);
    return message.handlesGroup;
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static WStringVector NamesOfADroppedConversation(out WeakReference record) {
    var conversation = new SmsConversation();
    conversation.groupNames.Add("Ann " + Smile);
    record = new WeakReference(conversation);
    return conversation.groupNames;
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static void Forget(ref StringVector field) { field = null; }

  public static void Register(Harness h) {
    h.Run("sms model: a new message and its fields", () => {
      using (var m = new SmsMessage()) {
        h.Equal(SmsMessageStatus.SMS_STATUS_UNKNOWN, m.status, "a new message is not yet known");
        h.Equal(2, (int)m.status, "status 2");
        h.Check(!m.groupMms && !m.notified && !m.delivered, "flags start false");
        h.Equal(0, m.handlesGroup.Count, "empty group");
        m.senderName = "Ann " + Smile;
        m.text = "Caf\u00e9";
        m.handle = "0400000000000A3F";
        m.millis = 65535;
        m.mmsMessageId = -7;
        m.status = SmsMessageStatus.SMS_STATUS_OUTGOING_SENT;
        m.type = SmsMessageType.SMS_TYPE_MMS;
        m.incoming = true;
        using (var bytes = new ByteVector(new byte[] { 0, 255, 10 })) m.mimeEntity = bytes;
        h.Equal("Ann " + Smile, m.senderName, "wide text with a supplementary character");
        h.Equal("Caf\u00e9", m.text, "text");
        h.Equal("0400000000000A3F", m.handle, "handle");
        h.Equal((ushort)65535, m.millis, "millis is unsigned 16-bit");
        h.Equal(-7, m.mmsMessageId, "mmsMessageId");
        h.Equal(4, (int)m.status, "status");
        h.Equal(1, (int)m.type, "type");
        h.Equal("0,255,10", string.Join(",", m.mimeEntity), "bytes");

        using (var copy = new SmsMessage(m)) {
          copy.text = "changed";
          copy.handlesGroup.Add("X");
          h.Equal("Caf\u00e9", m.text, "the copy is a record of its own");
          h.Equal(0, m.handlesGroup.Count, "with containers of its own");
          h.Equal("Ann " + Smile, copy.senderName, "that starts with every field");
        }
      }
      using (var p = new MmsMessageSendParameters()) {
        p.messageText = Smile;
        p.mmsAttachmentsFileNames.Add("b\u00e9b\u00e9.jpg");
        p.mmsAttachmentsMimeTypes.Add("image/jpeg");
        using (var copy = new MmsMessageSendParameters(p)) {
          h.Equal("b\u00e9b\u00e9.jpg", copy.mmsAttachmentsFileNames[0], "copied file names");
          h.Equal(Smile, copy.messageText, "copied text");
        }
      }
    });

    h.Run("sms model: container fields are the record's own, set by copy", () => {
      using (var m = new SmsMessage()) {
        var group = m.handlesGroup;
        group.Add("1F");
        h.Equal("1F", m.handlesGroup[0], "a field handed out in place");
        using (var numbers = new StringVector()) {
          numbers.Add("+1555");
          m.conversationNumbers = numbers;
          numbers.Add("+1666");
          h.Equal(1, m.conversationNumbers.Count, "set copies the host's vector");
        }
        ArgumentChecks.Null(h, "std::vector< std::string > const & type is null",
            () => m.handlesGroup = null, "null vector field");
        h.Equal("1F", m.handlesGroup[0], "a refused set changes nothing");
      }
      using (var c = new SmsConversation()) {
        ArgumentChecks.Null(h, "std::vector< std::wstring > const & type is null",
            () => c.groupNumbers = null, "null wide vector field");
      }
    });

    h.Run("sms model: a field outlives the host's handle of its record (forced GC)", () => {
      WeakReference record;
      var group = GroupOfADroppedMessage(out record);
      WeakReference conversationRecord;
      var names = NamesOfADroppedConversation(out conversationRecord);
      NativeHeap.Settle();
      h.Check(record.IsAlive, "the field keeps the record's proxy");
      h.Check(conversationRecord.IsAlive, "also for a conversation");
      h.Equal("1F,20", string.Join(",", group), "and the record's memory is still the field's");
      group.Add("21");
      h.Equal(3, group.Count, "the field can still be changed");
      h.Equal("Ann " + Smile, names[0], "wide field");
      Forget(ref group);
      NativeHeap.Settle();
      h.Check(!record.IsAlive, "once the field is gone too, the record goes");
      GC.KeepAlive(names);
    });

    h.Run("sms model: vectors hold the records themselves", () => {
      using (var v = new SmsMessageVector()) {
        var a = new SmsMessage();
        a.handle = "A";
        v.Add(a);
        v.Add(null);
        a.Dispose();
        h.Equal("A", v[0].handle, "the vector keeps a record whose handle the host dropped");
        v[0].text = "shared";
        h.Equal("shared", v[0].text, "an element is the record, not a copy");
        h.Check(v[1] == null, "an empty pointer is an element");
        using (var copy = new SmsMessageVector(v)) {
          copy[0].handle = "B";
          h.Equal("B", v[0].handle, "a copied vector shares its records");
        }
        ArgumentChecks.OutOfRange(h, "index", () => { var unused = v[2]; }, "index past the end");
        ArgumentChecks.Null(h, "std::vector< boost::shared_ptr< veltramonic::SmsMessage > > const & type is null",
            () => new SmsMessageVector((SmsMessageVector)null), "null vector");
      }
      using (var conversations = new SmsConversationVector()) {
        var c = new SmsConversation();
        c.id = "7";
        conversations.Add(c);
        using (var range = conversations.GetRange(0, 1)) h.Equal("7", range[0].id, "GetRange");
      }
    });

    h.Run("sms utils: numbers and internal ids", () => {
      h.Equal("079460018", SmsUtils.clearNum("+44 (0)20-7946 0018"), "clearNum");
      h.Check(SmsUtils.comparePhoneNumbers("+972 54-123-4567", "0541234567"), "same number");
      h.Equal("G0000001A", SmsUtils.getInternalId('G', 26), "getInternalId");
      h.Equal("GFFFFFFFF", SmsUtils.getInternalId('G', -1), "negative: 32-bit two's complement");
      h.Equal(-1, SmsUtils.getOriginalId('H', "G0000001A"), "other prefix");
      h.Equal(-2, SmsUtils.getOriginalId('G', SmsUtils.getInternalId('G', -2)), "round trip");
      var first = SmsUtils.generateInternalId('Z');
      var second = SmsUtils.generateInternalId('Z');
      h.Equal(SmsUtils.getOriginalId('Z', first) + 1, SmsUtils.getOriginalId('Z', second), "the counter counts");
      h.Check(SmsUtils.isInternalId("Z00000001") && !SmsUtils.isInternalId("I00000001"), "isInternalId");
      using (var numbers = SmsUtils.splitNumbersWithoutLast("111,222," + Smile)) {
        h.Equal("111|222", string.Join("|", numbers), "splitNumbersWithoutLast");
        h.Equal("111,222", SmsUtils.joinNumbers(numbers), "joinNumbers");
      }
      using (var one = new SmsMessage())
      using (var two = new SmsMessage()) {
        one.handle = "0001A";
        two.handle = "1a";
        h.Check(SmsUtils.isSameMessage(one, two), "the same number");
        ArgumentChecks.Null(h, "veltramonic::SmsMessage const & reference is null",
            () => SmsUtils.isSameMessage(one, null), "null message");
      }
    });

    h.Run("sms utils: errors reach the host as exceptions", () => {
      h.Throws<ApplicationException>(() => SmsUtils.getInternalId('A', 1), "Invalid prefix char", "prefix A");
      h.Throws<ApplicationException>(() => SmsUtils.generateInternalId('a'), "Invalid prefix char", "generate, prefix a");
      h.Throws<ApplicationException>(() => SmsUtils.getOriginalId('G', "Gxyzxyzxy"), "invalid stoul argument", "not hexadecimal");
      h.Equal("G00000001", SmsUtils.getInternalId('G', 1), "the module works on after them");
    });

    h.Run("sms families: a message and a vector of messages reach the host", () => {
      var impl = new RecordingMessageWithCode();
      using (var message = new SmsMessage())
      using (var code = new SmsErrors().getErrorCode(20015)) {
        message.handle = "A1";
        var function = new SmsMessageWithErrorCodeCallback(impl);
        function.call(message, code);
        function.call(null, code);
        h.Equal("A1:20015,null:20015", string.Join(",", impl.Calls), "record and code reach the host");
        impl.Messages[0].text = "set by the host";
        h.Equal("set by the host", message.text, "the host got the same record");
        h.Equal(1, impl.Pins, "pinned once");
        function.Dispose();
        h.Equal(1, impl.Unpins, "unpinned with the last copy");
        foreach (var m in impl.Messages) m.Dispose();
      }

      var slot = new RecordingMessages();
      using (var function = new SmsMessagesCallback(slot))
      using (var messages = new SmsMessageVector())
      using (var ok = new error_code()) {
        var a = new SmsMessage(); a.handle = "1"; messages.Add(a);
        var b = new SmsMessage(); b.handle = "2"; messages.Add(b);
        function.call(messages, ok);
        h.Equal("1,2:0", string.Join(";", slot.Calls), "vector and code");
        ArgumentChecks.Null(h, "std::vector< boost::shared_ptr< veltramonic::SmsMessage > > const & type is null",
            () => function.call(null, ok), "null vector");
      }

      // The completion is made by the library only; a host's call without one is refused.
      var request = new RecordingRequest();
      using (var function = new SmsConversationsRequestCallback(request)) {
        ArgumentChecks.Null(h, "boost::function< void (boost::shared_ptr< std::vector< veltramonic::SmsConversation > >,boost::system::error_code) > const & type is null",
            () => function.call(20, 50, null), "null completion");
        h.Equal(0, request.Calls.Count, "not called without a completion");
      }
      using (var bare = new SmsMessageCallback(new SmsMessageCallbackImpl()))
      using (var message = new SmsMessage()) {
        h.Throws<ApplicationException>(() => bare.call(message),
            "Attempt to invoke pure virtual method SmsMessageCallbackImpl::call", "no call delegate");
      }
    });
  }
}

}
