using System;
using System.Collections.Generic;
using System.Linq;
using Veltramonic.Swig.bluetooth;
using Veltramonic.Swig.common;
using Veltramonic.Swig.contacts_model;
using Veltramonic.Swig.obex;

namespace Veltramonic.HostTests {

class ContactsLog : ContactVectorCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public readonly List<Contact> Contacts = new List<Contact>();
  public override void call(ContactVector list, error_code code) {
    lock (Contacts) Contacts.AddRange(list);
    Log.Add(list.Count + ":" + code.value());
    code.Dispose();
  }
}

class HeadersLog : ContactEntryVectorCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public readonly List<ContactEntry> Rows = new List<ContactEntry>();
  public override void call(ContactEntryVector list, error_code code) {
    lock (Rows) Rows.AddRange(list);
    Log.Add(list.Count + ":" + code.value());
    code.Dispose();
  }
}

class ContactLog : ContactCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public override void call(Contact contact, error_code code) {
    Log.Add(contact == null ? "null:" + code.value() : contact.handle + "|" + contact.name + ":" + code.value());
    code.Dispose();
  }
}

class CallsLog : CallHistoryRecordVectorCallbackImpl {
  public readonly CallLog Log = new CallLog();
  public override void call(CallHistoryRecordVector records, int newMissed, error_code code) {
    Log.Add(records.Count + "|" + newMissed + "|" + records.Count(r => r.type == CallHistoryRecord.CallType.Missed) +
            ":" + code.value());
    code.Dispose();
  }
}

// The phone book session through the exports, against the emulated phone on loopback: what a
// host does to show the contacts, find one and read the missed calls, and how the reconnecting
// session carries it over a link drop.
public static class PhoneBookTests {
  const int NoTarget = 20074;

  public static void Register(Harness h) {
    h.Run("phone book: contacts, the listing, one contact by handle and by name, missed calls", () => {
      EmulatedPhone.With(new[] { "--seed", "7", "--contacts", "40", "--calls", "20" }, phone => {
        using (var book = new PhoneBook())
        using (var peer = EmulatedPhone.Peer()) {
          var connected = new CodeLog();
          book.connect(peer, new ErrorCodeCallback(connected));
          h.Equal("0", connected.Log.First(), "connect");

          var contacts = new ContactsLog();
          book.getContacts(new ContactVectorCallback(contacts));
          h.Equal("41:0", contacts.Log.First(), "the owner card and forty people");
          h.Equal(string.Join(",", Enumerable.Range(0, 41).Select(i => i + ".vcf")),
                  string.Join(",", contacts.Contacts.Select(c => c.handle)), "in the phone's order");

          var headers = new HeadersLog();
          book.getHeaders(new ContactEntryVectorCallback(headers));
          h.Equal("41:0", headers.Log.First(), "the listing");
          h.Equal(string.Join(",", contacts.Contacts.Select(c => c.name)),
                  string.Join(",", headers.Rows.Select(r => r.name)), "the listing names the same people");

          var fifth = headers.Rows[5];
          var byHandle = new ContactLog();
          book.getContactByHandle("5.vcf", true, false, new ContactCallback(byHandle));
          h.Equal("5.vcf|" + fifth.name + ":0", byHandle.Log.First(), "one contact by handle");

          var byName = new ContactsLog();
          book.getContactByName(fifth.name.ToUpperInvariant(), true, false, new ContactVectorCallback(byName));
          h.Equal("1:0", byName.Log.First(), "one contact by name, ignoring case");
          h.Equal("5.vcf", byName.Contacts[0].handle, "the same person");

          var missed = new CallsLog();
          book.getMissedCallHistory(new CallHistoryRecordVectorCallback(missed));
          h.Equal("20|3|20:0", missed.Log.First(), "twenty missed calls, three of them new");

          var disconnected = new CodeLog();
          book.disconnect(new ErrorCodeCallback(disconnected));
          h.Equal("0", disconnected.Log.First(), "disconnect");
          var after = new ContactsLog();
          book.getContacts(new ContactVectorCallback(after));
          h.Equal("0:" + NoTarget, after.Log.First(), "nothing once disconnected");
        }
      });
    });

    h.Run("phone book reconnectable: reconnected after a link drop, contacts again", () => {
      EmulatedPhone.With(new[] { "--seed", "7", "--contacts", "40" }, phone => {
        using (var intervals = new UintVector(new uint[] { 20 }))
        using (var book = new PhoneBookReconnectable(intervals))
        using (var peer = EmulatedPhone.Peer()) {
          book.setPrefetchHeadersEnabled(false);
          var attempts = new CodeLog();
          var lost = new CodeLog();
          using (var lostSlot = new ErrorCodeCallback(lost))
          using (book.onDisconnected.connect(lostSlot)) {
            book.connect(peer, new ErrorCodeCallback(attempts));
            h.Equal("0", attempts.Log.First(), "connected");

            h.Equal("ok", phone.Command("fault pbap:drop:1").Kind, "the phone is told to drop the link");
            var pinged = new CodeLog();
            book.ping(new ErrorCodeCallback(pinged));
            pinged.Log.First();
            h.Equal(1, lost.Log.Wait(1).Count, "onDisconnected with the drop");
            h.Equal("0,0", string.Join(",", attempts.Log.Wait(2)), "connected again by itself");

            var contacts = new ContactsLog();
            book.getContacts(new ContactVectorCallback(contacts));
            h.Equal("41:0", contacts.Log.First(), "the session works again");
          }
        }
      });
    });
  }
}

}  // namespace Veltramonic.HostTests
