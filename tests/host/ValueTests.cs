using System;
using System.Linq;
using Veltramonic.Swig.common;

namespace Veltramonic.HostTests {

public static class ValueTests {
  public static void Register(Harness h) {
    h.Run("values: Bluetooth addresses parse as the host expects", () => {
      var cases = new[] {
        new { Text = "12:34:56:78:9a:Bc", Number = 0x123456789ABCUL, Form = "12:34:56:78:9A:BC" },
        new { Text = "12-34-56-78-9A-BC", Number = 0x123456789ABCUL, Form = "12:34:56:78:9A:BC" },
        new { Text = "AA:BB", Number = 0xAABB00000000UL, Form = "AA:BB:00:00:00:00" },
        new { Text = "12:3G:56:78:9A:BC", Number = 0UL, Form = "" },
        new { Text = "12:34:56:78:9A:B\u00e9", Number = 0UL, Form = "" },
        new { Text = (string)null, Number = 0UL, Form = "00:00:00:00:00:00" },  // as ""
      };
      foreach (var c in cases) {
        using (var address = new CMacAddress(c.Text))
        using (var copy = new CMacAddress(address)) {
          h.Equal(c.Number, address.getUllAddress(), c.Text + ": number");
          h.Equal(c.Form, address.getStdStringAddress(), c.Text + ": text form");
          h.Equal(c.Form == "", address.isEmpty(), c.Text + ": empty");
          h.Equal(c.Form, copy.getStdStringAddress(), c.Text + ": copy");
          h.Equal(c.Form == "", copy.isEmpty(), c.Text + ": copy empty");
        }
      }
    });

    h.Run("values: Bluetooth addresses from numbers", () => {
      using (var fromNumber = new CMacAddress(0xFFFF123456789ABCUL))
      using (var zero = new CMacAddress(0UL))
      using (var none = new CMacAddress()) {
        h.Equal("12:34:56:78:9A:BC", fromNumber.getStdStringAddress(), "low 48 bits");
        h.Equal(0x123456789ABCUL, fromNumber.getUllAddress(), "round trip");
        h.Equal("00:00:00:00:00:00", zero.getStdStringAddress(), "zero");
        h.Check(!zero.isEmpty(), "zero is an address");
        h.Check(none.isEmpty() && none.getUllAddress() == 0 && none.getStdStringAddress() == "",
                "default is empty");
      }
      ArgumentChecks.Null(h, "veltramonic::CMacAddress const & type is null",
                          () => new CMacAddress((CMacAddress)null), "copy of null");
    });

    h.Run("values: a store's first read of a missing key keeps its default", () => {
      using (var store = new KVStore()) {
        h.Equal(5, store.getIntAt("x", 5), "first read");
        h.Equal(5, store.getIntAt("x", 7), "second read, other default");
        store.setIntAt("k", 1);
        store.setStringAt("k", "v");
        h.Equal(1, store.getIntAt("k"), "int beside a string");
        h.Equal("v", store.getStringAt("k", "other"), "string beside an int");

        h.Equal(false, store.getBoolAt("b"), "bool zero");
        h.Equal(false, store.getBoolAt("b", true), "bool zero was stored");
        h.Equal(2.5f, store.getFloatAt("f", 2.5f), "float default");
        store.setFloatAt("f", -1.25f);
        h.Equal(-1.25f, store.getFloatAt("f"), "float set");
        h.Equal("", store.getStringAt("s", null), "null default is empty");
        h.Equal("", store.getStringAt("s", "later"), "the empty default was stored");
        const string wide = "\u00e9\U0001F600";
        h.Equal(wide, store.getWStringAt("w", wide), "wide default, non-BMP");
        store.setWStringAt("w2", wide + wide);
        h.Equal(wide + wide, store.getWStringAt("w2"), "wide set");
        h.Equal("", store.getWStringAt("w3"), "wide zero");
      }
    });

    h.Run("values: a store's data, contexts and nested stores", () => {
      using (var store = new KVStore())
      using (var bytes = new ByteVector(new byte[] { 1, 2 })) {
        store.setDataAt("d", bytes);
        bytes.Add(3);
        using (var read = store.getDataAt("d")) {
          h.Equal("1,2", string.Join(",", read), "set copies the bytes");
          read.Add(9);
        }
        using (var again = store.getDataAt("d")) h.Equal("1,2", string.Join(",", again), "get returns a copy");
        using (var absent = store.getDataAt("e", bytes)) h.Equal(3, absent.Count, "data default");
        ArgumentChecks.Null(h, "std::vector< uint8_t > const & type is null",
                            () => store.getDataAt("e", null), "null data default");

        // Contexts travel as shared handles: an empty one round-trips, a null one is refused.
        var empty = store.getContextAt("c");
        store.setContextAt("c2", empty);
        h.Check(store.getContextAt("c2") != null, "context handle");
        ArgumentChecks.Null(h, "boost::shared_ptr< void > const & type is null",
                            () => store.setContextAt("c3", null), "null context");

        using (var child = new KVStore()) {
          child.setIntAt("depth", 1);
          store.setKVStoreAt("child", child);
          child.setIntAt("depth", 2);
        }
        KVStore inner = store.getKVStoreAt("child");  // borrowed: the store inside the parent
        h.Equal(1, inner.getIntAt("depth"), "set copies the store");
        inner.getKVStoreAt("grandchild").setStringAt("name", "g");
        h.Equal("g", store.getKVStoreAt("child").getKVStoreAt("grandchild").getStringAt("name"),
                "changes through the borrowed handle land in the parent");
        using (var keys = store.getKVStoreMap().getKeys()) h.Equal("child", string.Join(",", keys), "map of stores");
        using (var copy = new KVStore(store)) {
          copy.getKVStoreAt("child").setIntAt("depth", 9);
          h.Equal(1, store.getKVStoreAt("child").getIntAt("depth"), "a copy is deep");
        }
        ArgumentChecks.Null(h, "veltramonic::KVStore const & type is null",
                            () => new KVStore((KVStore)null), "copy of null");
        ArgumentChecks.Null(h, "veltramonic::KVStore const & type is null",
                            () => store.setKVStoreAt("x", null), "null nested store");
      }
    });
  }
}

}
