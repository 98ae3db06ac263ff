using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Threading;
using Veltramonic.Swig.common;
using Veltramonic.Swig.contacts_model;
using Veltramonic.Swig.probe;

namespace Veltramonic.HostTests {

class RecordingContactChanged : ContactChangedCallbackImpl {
  public readonly List<string> Calls = new List<string>();
  public readonly List<int> Threads = new List<int>();
  public readonly List<ContactEntry> Entries = new List<ContactEntry>();
  public override void call(ContactEntry entry, ContactChange change) {
    lock (Calls) {
      Calls.Add((entry == null ? "null" : entry.handle) + ":" + (uint)change);
      Threads.Add(Thread.CurrentThread.ManagedThreadId);
      if (entry != null) Entries.Add(entry);
    }
  }
}

class RecordingContact : ContactCallbackImpl {
  public readonly List<string> Calls = new List<string>();
  public readonly List<Contact> Contacts = new List<Contact>();
  public override void call(Contact contact, error_code code) {
    Calls.Add((contact == null ? "null" : contact.name) + ":" + code.value());
    if (contact != null) Contacts.Add(contact);
    code.Dispose();
  }
}

class RecordingContacts : ContactVectorCallbackImpl {
  public ContactVector Last;
  public int Code;
  public override void call(ContactVector contacts, error_code code) {
    Last = contacts;
    Code = code.value();
    code.Dispose();
  }
}

class RecordingEntries : ContactEntryVectorCallbackImpl {
  public string Handles;
  public override void call(ContactEntryVector entries, error_code code) {
    Handles = string.Join(",", entries.Select(e => e.handle)) + ":" + code.value();
    entries.Dispose();
    code.Dispose();
  }
}

class RecordingCallHistory : CallHistoryRecordVectorCallbackImpl {
  public string Seen;
  public override void call(CallHistoryRecordVector records, int count, error_code code) {
    Seen = string.Join(",", records.Select(r => r.name + "/" + r.type)) + ":" + count + ":" + code.value();
    records.Dispose();
    code.Dispose();
  }
}

// Throws from every call: on a library thread the failure must stay in the host's handler.
class ThrowingContactChanged : ContactChangedCallbackImpl {
  public int Calls;
  public override void call(ContactEntry entry, ContactChange change) {
    Calls++;
    entry.Dispose();
    throw new InvalidOperationException("changed " + (uint)change);
  }
}

public static class ContactsModelTests {
  static readonly int MainThread = Thread.CurrentThread.ManagedThreadId;
  const string ContactVectorNull = "std::vector< boost::shared_ptr< veltramonic::Contact > > const & type is null";

  static Contact NewContact(string name, string handle) {
    var c = new Contact();
    c.name = name;
    c.handle = handle;
    return c;
  }

  static string Names(ContactVector v) {
    var names = new List<string>();
    for (int i = 0; i < v.Count; i++) names.Add(v[i] == null ? "null" : v[i].name);
    return string.Join(",", names);
  }

  // What the host keeps of records it drops at once (never disposed): the container and
  // structure fields it read, and weak references that tell whether each record still lives.
  sealed class Borrowed {
    public MapStringWString Numbers;
    public ByteVector Image;
    public SWIGTYPE_p_boost__shared_ptrT_Json__Value_t Document;
    public MapStringWString CallNumbers;
    public CallHistoryRecord.Timestamp Stamp;
    public WeakReference ContactAlive, RecordAlive;
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static Borrowed BorrowFromDroppedRecords() {
    var contact = new Contact();
    contact.numbers.Add("+1 555 0100", "CELL");
    contact.imageData.Add(0xFF);
    contact.imageData.Add(0xD8);
    var record = new CallHistoryRecord();
    record.numbers.Add("555", "HOME");
    record.timestamp.year = 2024;
    record.timestamp.sec = 59;
    return new Borrowed {
      Numbers = contact.numbers, Image = contact.imageData, Document = contact.fullJson,
      CallNumbers = record.numbers, Stamp = record.timestamp,
      ContactAlive = new WeakReference(contact), RecordAlive = new WeakReference(record),
    };
  }

  // Collects while the fields are held, then reads them through memory the collector would
  // have freed and reused had the records gone. Returns the records' weak references only.
  [MethodImpl(MethodImplOptions.NoInlining)]
  static WeakReference[] ReadAfterCollections(Harness h) {
    var b = BorrowFromDroppedRecords();
    NativeHeap.Settle();
    var churn = new List<Contact>();
    for (int i = 0; i < 200; i++) {
      var c = new Contact();
      c.numbers.Add("x" + i, "y");
      churn.Add(c);
    }
    foreach (var c in churn) c.Dispose();
    h.Check(b.ContactAlive.IsAlive, "the contact lives while its fields are held");
    h.Check(b.RecordAlive.IsAlive, "the record lives while its fields are held");
    h.Equal("CELL", b.Numbers["+1 555 0100"], "numbers read after collections");
    h.Equal(1, b.Numbers.Count, "one number");
    h.Equal("255,216", string.Join(",", b.Image), "image bytes");
    h.Equal("HOME", b.CallNumbers["555"], "call numbers");
    h.Equal(2024u, b.Stamp.year, "timestamp year");
    h.Equal(59u, b.Stamp.sec, "timestamp second");
    h.Check(b.Document != null, "document handle");
    return new[] { b.ContactAlive, b.RecordAlive };
  }

  public static void Register(Harness h) {
    h.Run("contacts model: contact defaults, fields, validity and copies", () => {
      using (var c = new Contact()) {
        h.Equal("", c.name, "empty name");
        h.Equal(-1, c.version, "version -1");
        h.Equal(0, c.numbers.Count, "no numbers");
        h.Equal(0, c.imageData.Count, "no image");
        h.Check(!c.isValid(), "a new contact is not valid");
        c.imageData.Add(1);
        c.imageType = "PNG";
        c.org = "Acme";
        h.Check(!c.isValid(), "an image and an organisation do not make a contact valid");
        c.handle = "12.vcf";
        h.Check(c.isValid(), "a handle does");
        c.handle = null;
        h.Equal("", c.handle, "a null text is empty");
        c.numbers.Add("555", "HOME");
        h.Check(c.isValid(), "a number does");

        c.name = "Zo\u00eb \U0001F600";
        c.imageUrl = "http://x.y/\u00e9.png";
        c.mainNumber = "555";
        c.version = 3;
        using (var copy = new Contact(c)) {
          h.Equal("Zo\u00eb \U0001F600", copy.name, "wide name copied");
          h.Equal("http://x.y/\u00e9.png", copy.imageUrl, "url copied");
          h.Equal("PNG|Acme|555|3", copy.imageType + "|" + copy.org + "|" + copy.mainNumber + "|" + copy.version, "fields copied");
          copy.numbers.Add("556", "CELL");
          copy.imageData.Add(2);
          copy.name = "Other";
          h.Equal(1, c.numbers.Count, "the copy's numbers are its own");
          h.Equal(1, c.imageData.Count, "the copy's image is its own");
          h.Equal("Zo\u00eb \U0001F600", c.name, "the original keeps its name");
          copy.fullJson = c.fullJson;  // the opaque document moves between contacts
        }
        using (var numbers = new MapStringWString()) {
          numbers.Add("1", "WORK");
          c.numbers = numbers;
          numbers.Add("2", "HOME");
          h.Equal("1", string.Join(",", c.numbers.Keys), "setting a map copies it");
        }
        ArgumentChecks.Null(h, "std::map< std::string,std::wstring,std::less< std::string > > const & type is null",
            () => c.numbers = null, "a null map");
        h.Equal(1, c.numbers.Count, "a refused map changes nothing");
        ArgumentChecks.Null(h, "std::vector< uint8_t > const & type is null", () => c.imageData = null, "a null image");
      }
      ArgumentChecks.Null(h, "veltramonic::Contact const & reference is null", () => new Contact((Contact)null),
          "copy of null");
    });

    h.Run("contacts model: listing rows, call-history records and timestamps", () => {
      using (var e = new ContactEntry()) {
        h.Equal("", e.handle + e.name, "empty entry");
        h.Equal(-1, e.version, "entry version -1");
        e.name = "\u00c5sa";
        e.handle = "3.vcf";
        h.Equal("\u00c5sa|3.vcf", e.name + "|" + e.handle, "entry fields");
      }
      using (var r = new CallHistoryRecord()) {
        h.Equal(CallHistoryRecord.CallType.Unknown, r.type, "type 0");
        var t = r.timestamp;
        h.Equal("0,0,0,0,0,0", string.Join(",", t.sec, t.min, t.hour, t.day, t.month, t.year), "all zeros");
        t.year = 2024; t.month = 3; t.day = 15; t.hour = 14; t.min = 25; t.sec = 30;
        h.Equal(15u, r.timestamp.day, "the timestamp is the record's own, changed in place");
        r.type = CallHistoryRecord.CallType.Dialed;
        h.Equal(3, (int)r.type, "dialed is 3");
        using (var other = new CallHistoryRecord.Timestamp()) {
          other.year = 1999;
          r.timestamp = other;
          other.year = 2000;
          h.Equal(1999u, r.timestamp.year, "setting a timestamp copies it");
        }
        ArgumentChecks.Null(h, "veltramonic::CallHistoryRecord::Timestamp const & type is null",
            () => r.timestamp = null, "a null timestamp");
        r.numbers.Add("+1", "CELL");
        r.name = "Bo";
        h.Equal("Bo:+1", r.name + ":" + string.Join(",", r.numbers.Keys), "name and numbers");
      }
    });

    h.Run("contacts model: container fields keep their record alive (forced collections)", () => {
      // On a thread of its own, whose stack is gone when it ends: the collector scans stacks
      // conservatively, and a stale slot on this thread's stack could keep a record alive.
      WeakReference[] alive = null;
      var reader = new Thread(() => { alive = ReadAfterCollections(h); });
      reader.Start();
      reader.Join();
      NativeHeap.Settle();
      h.Check(!alive[0].IsAlive, "the contact goes once its fields are dropped");
      h.Check(!alive[1].IsAlive, "the record goes once its fields are dropped");
    });

    h.Run("contacts model: vectors hold the records, not copies", () => {
      using (var v = new ContactVector()) {
        foreach (var n in new[] { "A", "B", "C" }) v.Add(NewContact(n, n + ".vcf"));
        v[1].name = "B2";
        h.Equal("A,B2,C", Names(v), "an element is the record");
        v.Insert(3, null);
        h.Equal("A,B2,C,null", Names(v), "an empty pointer is an element");
        v.RemoveAt(3);
        using (var copy = new ContactVector(v)) {
          copy[0].name = "A2";
          copy.Clear();
          h.Equal("A2,B2,C", Names(v), "a copied vector shares the records");
        }
        using (var tail = v.GetRange(3, 0)) h.Equal(0, tail.Count, "GetRange(size, 0)");
        ArgumentChecks.Invalid(h, "invalid range", () => v.GetRange(4, 0), "GetRange(size + 1, 0)");
        ArgumentChecks.OutOfRange(h, "index", () => v.Insert(4, null), "Insert(size + 1)");
        h.Equal("A2,B2,C", Names(v), "failed operations change nothing");
        ArgumentChecks.Null(h, ContactVectorNull, () => new ContactVector((ContactVector)null), "copy of null");
      }
      using (var entries = new ContactEntryVector())
      using (var records = new CallHistoryRecordVector()) {
        entries.Add(new ContactEntry());
        entries[0].handle = "0.vcf";
        records.Add(new CallHistoryRecord());
        records[0].timestamp.year = 2023;
        using (var r = CallHistoryRecordVector.Repeat(records[0], 2)) {
          r[1].timestamp.year = 2025;
          h.Equal(2025u, records[0].timestamp.year, "Repeat holds the one record twice");
        }
        h.Equal("0.vcf", entries[0].handle, "entry vector");
      }
    });

    h.Run("contacts model: callback families carry the records", () => {
      var one = new RecordingContact();
      using (var function = new ContactCallback(one))
      using (var contact = NewContact("Ann", "1.vcf"))
      using (var code = new error_code()) {
        function.call(contact, code);
        function.call(null, code);
        h.Equal("Ann:0,null:0", string.Join(",", one.Calls), "contact and code");
        one.Contacts[0].name = "Ann B.";
        h.Equal("Ann B.", contact.name, "the host got the same record");
        foreach (var c in one.Contacts) c.Dispose();
      }

      var many = new RecordingContacts();
      using (var function = new ContactVectorCallback(many))
      using (var v = new ContactVector())
      using (var code = new error_code()) {
        v.Add(NewContact("A", "a"));
        function.call(v, code);
        h.Equal("A", Names(many.Last), "contacts");
        many.Last.Clear();
        h.Equal(1, v.Count, "the host's vector is a copy of its own");
        many.Last.Dispose();
        ArgumentChecks.Null(h, ContactVectorNull, () => function.call(null, code), "null vector");
      }

      var entries = new RecordingEntries();
      using (var function = new ContactEntryVectorCallback(entries))
      using (var v = new ContactEntryVector())
      using (var code = new error_code()) {
        v.Add(new ContactEntry());
        v[0].handle = "9.vcf";
        function.call(v, code);
        h.Equal("9.vcf:0", entries.Handles, "entries");
      }

      var history = new RecordingCallHistory();
      using (var function = new CallHistoryRecordVectorCallback(history))
      using (var v = new CallHistoryRecordVector())
      using (var code = new error_code()) {
        v.Add(new CallHistoryRecord());
        v[0].name = "Bo";
        v[0].type = CallHistoryRecord.CallType.Missed;
        function.call(v, 17, code);
        h.Equal("Bo/Missed:17:0", history.Seen, "records and the count");
      }

      var changed = new RecordingContactChanged();
      using (var function = new ContactChangedCallback(changed))
      using (var copy = new ContactChangedCallback(function))
      using (var entry = new ContactEntry()) {
        entry.handle = "5.vcf";
        function.call(entry, ContactChange.Removed);
        copy.call(null, (ContactChange)77);
        h.Equal("5.vcf:2,null:77", string.Join(",", changed.Calls), "the code is the host's: any value passes");
        foreach (var e in changed.Entries) e.Dispose();
      }
      ArgumentChecks.Null(h,
          "boost::function< void (boost::shared_ptr< veltramonic::ContactEntry >,veltramonic::ContactChange) > const & type is null",
          () => new ContactChangedCallback((ContactChangedCallback)null), "null function");
    });

    h.Run("contacts model: a ContactChangedCallback raised from a library thread", () => {
      var changed = new RecordingContactChanged();
      using (var function = new ContactChangedCallback(changed)) {
        h.Equal("", Probe.raiseContactChangedOnThread(function, "7.vcf", "\u00c5sa \U0001F600", ContactChange.Updated),
                "no failure on the library thread");
        h.Equal("", Probe.raiseContactChangedOnThread(function, "8.vcf", "", ContactChange.Removed), "second raise");
        h.Equal("", Probe.raiseContactChangedOnThread(function, "9.vcf", "Bo", (ContactChange)77), "a code of the host's own");
      }
      h.Equal("7.vcf:1,8.vcf:2,9.vcf:77", string.Join(",", changed.Calls), "each entry arrived with its code");
      h.Check(changed.Threads.Count == 3 && changed.Threads.All(t => t != MainThread), "on the library's threads");
      // The entries were made on threads that are gone: the host's proxies own them now.
      h.Equal("\u00c5sa \U0001F600|7.vcf|-1", changed.Entries[0].name + "|" + changed.Entries[0].handle + "|" +
              changed.Entries[0].version, "the library's entry: name, handle and version");
      h.Equal("|-1", changed.Entries[1].name + "|" + changed.Entries[1].version, "an empty name");
      foreach (var e in changed.Entries) e.Dispose();

      // A host exception on a library thread is logged there; the library's raise goes on.
      var throwing = new ThrowingContactChanged();
      using (var function = new ContactChangedCallback(throwing)) {
        h.Equal("", Probe.raiseContactChangedOnThread(function, "1.vcf", "A", ContactChange.Added),
                "the exception does not reach the library's thread");
        h.Equal("", Probe.raiseContactChangedOnThread(function, "2.vcf", "B", ContactChange.Removed),
                "the next raise runs as well");
      }
      h.Equal(2, throwing.Calls, "the throwing handler ran for each raise");
      ArgumentChecks.Null(h,
          "boost::function< void (boost::shared_ptr< veltramonic::ContactEntry >,veltramonic::ContactChange) > const & type is null",
          () => Probe.raiseContactChangedOnThread(null, "x", "y", ContactChange.Added), "no function");
    });
  }
}

}
