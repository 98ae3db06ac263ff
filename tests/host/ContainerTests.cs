using System;
using System.Collections.Generic;
using System.Linq;
using Veltramonic.Swig.common;

namespace Veltramonic.HostTests {

public static class ContainerTests {
  // U+1F600 is a surrogate pair in UTF-16 and one character inside the library.
  const string Smile = "\U0001F600";
  const string NonBmp = "a\U0001F600b";

  static string Show(IEnumerable<int> values) { return string.Join(",", values); }

  public static void Register(Harness h) {
    h.Run("containers: vector operations", () => {
      using (var v = new IntVector(new[] { 1, 2, 3 })) {
        v.Insert(3, 4);  // at size: appends
        v.Insert(0, 0);
        h.Equal("0,1,2,3,4", Show(v), "Insert");
        using (var tail = v.GetRange(5, 0)) h.Equal(0, tail.Count, "GetRange(size, 0)");
        using (var mid = v.GetRange(1, 3)) h.Equal("1,2,3", Show(mid), "GetRange");
        v.Reverse(1, 3);
        h.Equal("0,3,2,1,4", Show(v), "Reverse(index, count)");
        v.Reverse();
        h.Equal("4,1,2,3,0", Show(v), "Reverse()");
        using (var values = new IntVector(new[] { 7, 8 })) {
          v.SetRange(3, values);
          h.Equal("4,1,2,7,8", Show(v), "SetRange up to the end");
          v.InsertRange(5, values);
          v.AddRange(values);
          h.Equal("4,1,2,7,8,7,8,7,8", Show(v), "InsertRange at size, AddRange");
        }
        v.RemoveRange(1, 2);
        v.RemoveAt(0);
        h.Equal("7,8,7,8,7,8", Show(v), "RemoveRange, RemoveAt");
        h.Equal(1, v.IndexOf(8), "IndexOf");
        h.Equal(5, v.LastIndexOf(8), "LastIndexOf");
        h.Equal(-1, v.IndexOf(9), "IndexOf of an absent value");
        h.Equal(-1, v.LastIndexOf(9), "LastIndexOf of an absent value");
        h.Check(v.Contains(7) && !v.Contains(9), "Contains");
        h.Check(v.Remove(8), "Remove finds");
        h.Check(!v.Remove(9), "Remove of an absent value");
        h.Equal("7,7,8,7,8", Show(v), "Remove takes the first");
        v.Clear();
        h.Equal(0, v.Count, "Clear");
      }
      using (var repeated = IntVector.Repeat(5, 3)) h.Equal("5,5,5", Show(repeated), "Repeat");
      using (var none = IntVector.Repeat(5, 0)) h.Equal(0, none.Count, "Repeat(x, 0)");
      using (var reserved = new IntVector(40)) {
        h.Equal(0, reserved.Count, "capacity constructor makes an empty vector");
        h.Check(reserved.Capacity >= 40, "capacity " + reserved.Capacity);
        reserved.Capacity = 100;  // reserve
        h.Check(reserved.Capacity >= 100, "reserve " + reserved.Capacity);
      }
      using (var original = new IntVector(new[] { 1, 2 }))
      using (var copy = new IntVector(original)) {
        copy[0] = 9;
        h.Equal("1,2", Show(original), "a copy is separate");
        h.Equal("9,2", Show(copy), "setitem");
        h.Equal(2, (int)ArgumentChecks.CallHidden(copy, "getitemcopy", 1), "getitemcopy");
      }
    });

    h.Run("containers: vector errors reach the host and change nothing", () => {
      var cases = new[] {
        new { What = "getitem(-1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => { var x = v[-1]; }) },
        new { What = "getitem(size)", Text = "index", Range = true, Act = (Action<IntVector>)(v => { var x = v[3]; }) },
        new { What = "getitemcopy(size)", Text = "index", Range = true, Act = (Action<IntVector>)(v => ArgumentChecks.CallHidden(v, "getitemcopy", 3)) },
        new { What = "setitem(size)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v[3] = 0) },
        new { What = "Insert(size + 1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.Insert(4, 0)) },
        new { What = "Insert(-1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.Insert(-1, 0)) },
        new { What = "InsertRange(size + 1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.InsertRange(4, v)) },
        new { What = "RemoveAt(size)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.RemoveAt(3)) },
        new { What = "RemoveAt(-1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.RemoveAt(-1)) },
        new { What = "GetRange(-1, 0)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.GetRange(-1, 0)) },
        new { What = "GetRange(0, -1)", Text = "count", Range = true, Act = (Action<IntVector>)(v => v.GetRange(0, -1)) },
        new { What = "GetRange(size + 1, 0)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.GetRange(4, 0)) },
        new { What = "GetRange(1, size)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.GetRange(1, 3)) },
        new { What = "GetRange(1, int.MaxValue)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.GetRange(1, int.MaxValue)) },
        new { What = "RemoveRange(-1, 1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.RemoveRange(-1, 1)) },
        new { What = "RemoveRange(0, -1)", Text = "count", Range = true, Act = (Action<IntVector>)(v => v.RemoveRange(0, -1)) },
        new { What = "RemoveRange(2, 2)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.RemoveRange(2, 2)) },
        new { What = "RemoveRange(int.MaxValue, int.MaxValue)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.RemoveRange(int.MaxValue, int.MaxValue)) },
        new { What = "Reverse(-1, 1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.Reverse(-1, 1)) },
        new { What = "Reverse(0, -1)", Text = "count", Range = true, Act = (Action<IntVector>)(v => v.Reverse(0, -1)) },
        new { What = "Reverse(0, size + 1)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.Reverse(0, 4)) },
        new { What = "Reverse(2, int.MaxValue)", Text = "invalid range", Range = false, Act = (Action<IntVector>)(v => v.Reverse(2, int.MaxValue)) },
        new { What = "SetRange(-1)", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.SetRange(-1, v)) },
        new { What = "SetRange past the end", Text = "index", Range = true, Act = (Action<IntVector>)(v => v.SetRange(1, v)) },
        new { What = "Repeat(x, -1)", Text = "count", Range = true, Act = (Action<IntVector>)(v => IntVector.Repeat(1, -1)) },
        new { What = "new IntVector(-1)", Text = "capacity", Range = true, Act = (Action<IntVector>)(v => new IntVector(-1)) },
      };
      foreach (var c in cases) {
        using (var v = new IntVector(new[] { 1, 2, 3 })) {
          if (c.Range) {
            ArgumentChecks.OutOfRange(h, c.Text, () => c.Act(v), c.What);
          } else {
            ArgumentChecks.Invalid(h, c.Text, () => c.Act(v), c.What);
          }
          h.Equal("1,2,3", Show(v), c.What + " left the vector unchanged");
        }
      }
      using (var v = new IntVector()) {
        const string nullVector = "std::vector< int > const & type is null";
        ArgumentChecks.Null(h, nullVector, () => v.AddRange(null), "AddRange(null)");
        ArgumentChecks.Null(h, nullVector, () => v.InsertRange(0, null), "InsertRange(null)");
        ArgumentChecks.Null(h, nullVector, () => v.SetRange(0, null), "SetRange(null)");
        ArgumentChecks.Null(h, nullVector, () => new IntVector((IntVector)null), "copy of null");
        h.Equal(0, v.Count, "unchanged after null arguments");
      }
    });

    h.Run("containers: elements of every vector type cross", () => {
      using (var bytes = new ByteVector(new byte[] { 0, 127, 255 }))
      using (var uints = new UintVector(new[] { 0u, uint.MaxValue }))
      using (var strings = new StringVector()) {
        h.Equal("0,127,255", string.Join(",", bytes), "bytes");
        h.Equal(2, bytes.IndexOf(255), "ByteVector equality");
        h.Equal(uint.MaxValue, uints[1], "uint");
        h.Equal(1, uints.LastIndexOf(uint.MaxValue), "UintVector equality");
        strings.Add("one");
        strings.Add(null);  // a null string is an empty one
        h.Equal("one|", string.Join("|", strings), "strings");
        h.Equal(1, strings.IndexOf(""), "StringVector equality");
        h.Check(strings.Remove("one") && strings.Count == 1, "StringVector.Remove");
      }
    });

    h.Run("containers: wide strings cross as UTF-16, non-BMP characters included", () => {
      using (var wide = new WStringVector()) {
        wide.Add(NonBmp);
        wide.Add(null);
        wide.Insert(1, Smile);
        wide[2] = "\u00e9" + Smile;
        h.Equal(NonBmp, wide[0], "getitem");
        h.Equal(Smile, (string)ArgumentChecks.CallHidden(wide, "getitemcopy", 1), "getitemcopy");
        h.Equal("\u00e9" + Smile, wide[2], "setitem");
        using (var range = wide.GetRange(0, 2)) h.Equal(NonBmp + "|" + Smile, string.Join("|", range), "GetRange");
        using (var repeated = WStringVector.Repeat(Smile, 2)) h.Equal(Smile + Smile, string.Concat(repeated), "Repeat");
        // One character inside the library: reversing two elements keeps each pair whole.
        wide.Reverse(0, 2);
        h.Equal(Smile + "|" + NonBmp, wide[0] + "|" + wide[1], "Reverse keeps pairs whole");
      }
      foreach (var name in new[] { "Contains", "IndexOf", "LastIndexOf", "Remove" }) {
        h.Check(typeof(WStringVector).GetMethod(name, new[] { typeof(string) }) == null,
                "WStringVector has no public " + name);
      }
      h.Check(typeof(StringVector).GetMethod("Contains", new[] { typeof(string) }) != null,
              "StringVector has Contains");
    });

    h.Run("containers: map operations and errors", () => {
      using (var map = new MapStringString()) {
        h.Check(map.empty(), "new map is empty");
        map["b"] = "2";
        map.Add("a", "1");
        map.Add("c", null);
        h.Equal(3, map.Count, "size");
        h.Equal("1", map["a"], "getitem");
        h.Equal("", map["c"], "a null value is empty");
        ArgumentChecks.OutOfRange(h, "key already exists", () => map.Add("a", "x"), "Add of a present key");
        h.Equal("1", map["a"], "Add of a present key keeps the old value");
        map["a"] = "x";
        h.Equal("x", map["a"], "setitem replaces");
        ArgumentChecks.OutOfRange(h, "key not found", () => { var v = map["zz"]; }, "getitem of a missing key");
        h.Equal(3, map.Count, "failed calls leave the map unchanged");
        h.Check(map.ContainsKey("b") && !map.ContainsKey("zz"), "ContainsKey");
        h.Check(map.Remove("b") && !map.Remove("b"), "Remove reports presence");
        using (var copy = new MapStringString(map)) {
          copy.Clear();
          h.Check(copy.empty() && map.Count == 2, "a copy is separate");
        }
        ArgumentChecks.Null(h, "std::map< std::string,std::string > const & type is null",
                            () => new MapStringString(null), "copy of null");
      }
    });

    h.Run("containers: map keys come in ascending order, through iterators and getKeys", () => {
      using (var map = new MapStringString()) {
        foreach (var k in new[] { "m", "b", "z", "a" }) map[k] = k.ToUpper();
        var it = map.create_iterator_begin();
        var walked = new List<string>();
        for (int i = 0; i < map.Count; i++) walked.Add(map.get_next_key(it));
        h.Equal("a,b,m,z", string.Join(",", walked), "iterator walk");
        // Past the end: an argument-out-of-range error, as often as it is asked, and nothing read.
        ArgumentChecks.OutOfRange(h, "iterator", () => map.get_next_key(it), "past the end");
        ArgumentChecks.OutOfRange(h, "iterator", () => map.get_next_key(it), "again past the end");
        map.destroy_iterator(it);
        using (var keys = map.getKeys()) h.Equal("a,b,m,z", string.Join(",", keys), "getKeys");
      }
      using (var empty = new MapStringString()) {
        var it = empty.create_iterator_begin();
        ArgumentChecks.OutOfRange(h, "iterator", () => empty.get_next_key(it), "empty map");
        empty.destroy_iterator(it);
        using (var keys = empty.getKeys()) h.Equal(0, keys.Count, "getKeys of an empty map");
      }
      using (var numbers = new MapUintWString()) {
        foreach (var k in new[] { 300u, 2u, uint.MaxValue, 10u }) numbers[k] = Smile + k;
        using (var keys = numbers.getKeys()) {
          h.Equal("2,10,300," + uint.MaxValue, string.Join(",", keys), "numeric order");
        }
        h.Equal(Smile + "10", numbers[10], "wide value");
      }
    });

    h.Run("containers: wide-keyed maps order by code point and carry non-BMP text", () => {
      // U+FFFD sorts before U+1F600 by code point, although its UTF-16 unit is the larger.
      var expected = new[] { "a", NonBmp, "b", "\uFFFD", Smile };
      using (var map = new MapWStringString())
      using (var both = new MapWstringWstring())
      using (var narrowKeys = new MapStringWString()) {
        foreach (var k in new[] { Smile, "b", NonBmp, "\uFFFD", "a" }) {
          map.Add(k, "v" + k.Length);
          both[k] = k + k;
        }
        using (var keys = map.getKeys()) h.Equal(string.Join("|", expected), string.Join("|", keys), "getKeys");
        var it = both.create_iterator_begin();
        var walked = new List<string>();
        for (int i = 0; i < both.Count; i++) walked.Add(both.get_next_key(it));
        both.destroy_iterator(it);
        h.Equal(string.Join("|", expected), string.Join("|", walked), "iterator walk");
        h.Equal(Smile + Smile, both[Smile], "wide key to wide value");
        h.Equal("v2", map[Smile], "wide key to narrow value");
        ArgumentChecks.OutOfRange(h, "key already exists", () => map.Add(Smile, "x"), "Add of a present wide key");
        ArgumentChecks.OutOfRange(h, "key not found", () => { var v = both["\uD83D"]; },
                                  "half of a pair is another key");
        narrowKeys["k"] = NonBmp;
        h.Equal(NonBmp, narrowKeys["k"], "narrow key to wide value");
      }
    });

    h.Run("containers: KVStoreMap holds whole stores", () => {
      using (var map = new KVStoreMap())
      using (var store = new KVStore()) {
        store.setIntAt("n", 1);
        map["s"] = store;
        store.setIntAt("n", 2);
        KVStore held = map["s"];  // borrowed: the store inside the map
        h.Equal(1, held.getIntAt("n"), "setitem copies");
        held.setIntAt("n", 3);
        h.Equal(3, map["s"].getIntAt("n"), "getitem is the stored store itself");
        ArgumentChecks.OutOfRange(h, "key already exists", () => map.Add("s", store), "Add of a present key");
        ArgumentChecks.Null(h, "std::map< std::string,veltramonic::KVStore >::mapped_type const & type is null",
                            () => map["t"] = null, "null store");
        h.Equal(1, map.Count, "unchanged");
        using (var keys = map.getKeys()) h.Equal("s", string.Join(",", keys), "getKeys");
      }
    });
  }
}

}
