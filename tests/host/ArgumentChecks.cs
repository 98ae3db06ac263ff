using System;
using System.Reflection;
using System.Runtime.ExceptionServices;

namespace Veltramonic.HostTests {

// The argument exceptions a library error becomes in the host: container errors arrive as an
// argument-out-of-range exception whose parameter name is the library's text, or as a plain
// argument exception whose message is the text; null references as argument-null.
public static class ArgumentChecks {
  // Calls an export that the generated proxy keeps private (a vector's getitemcopy, for one),
  // letting its exception through as the proxy raised it.
  public static object CallHidden(object target, string method, params object[] args) {
    var types = Array.ConvertAll(args, a => a.GetType());
    var info = target.GetType().GetMethod(method, BindingFlags.Instance | BindingFlags.NonPublic,
                                          null, types, null);
    try {
      return info.Invoke(target, args);
    } catch (TargetInvocationException e) {
      ExceptionDispatchInfo.Capture(e.InnerException).Throw();
      throw;
    }
  }

  public static void OutOfRange(Harness h, string paramName, Action body, string what) {
    try {
      body();
      h.Check(false, what + ": no exception");
    } catch (ArgumentOutOfRangeException e) {
      h.Equal(paramName, e.ParamName, what + ": parameter name");
    } catch (Exception e) {
      h.Check(false, what + ": wrong exception " + e.GetType().Name + ": " + e.Message);
    }
  }

  public static void Invalid(Harness h, string message, Action body, string what) {
    try {
      body();
      h.Check(false, what + ": no exception");
    } catch (ArgumentException e) {
      h.Equal(typeof(ArgumentException), e.GetType(), what + ": exception type");
      h.Equal(message, e.Message, what + ": message");
      h.Check(string.IsNullOrEmpty(e.ParamName), what + ": parameter name " + e.ParamName);
    } catch (Exception e) {
      h.Check(false, what + ": wrong exception " + e.GetType().Name + ": " + e.Message);
    }
  }

  public static void Null(Harness h, string message, Action body, string what) {
    try {
      body();
      h.Check(false, what + ": no exception");
    } catch (ArgumentNullException e) {
      h.Equal(message, e.Message, what + ": message");
    } catch (Exception e) {
      h.Check(false, what + ": wrong exception " + e.GetType().Name + ": " + e.Message);
    }
  }
}

}
