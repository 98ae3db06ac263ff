using System;
using Veltramonic.Swig.common;

namespace Veltramonic.HostTests {

public static class ErrorCodeTests {
  public static void Register(Harness h) {
    h.Run("error codes: tag codes carry value, category and message", () => {
      var cases = new[] {
        new { Code = new GeneralErrors().getErrorCode(21700), Value = 21700,
              Message = "'Category: struct veltramonic::GeneralErrors, Message: Error code - UnknownException'" },
        new { Code = new GeneralErrors().getErrorCode(21701), Value = 21701,
              Message = "'Category: struct veltramonic::GeneralErrors, Message: Error code - AfterLast'" },
        new { Code = new SmsErrors().getErrorCode(0), Value = 0,
              Message = "'Category: struct veltramonic::SmsErrors, Message: Success'" },
        new { Code = new SmsErrors().getErrorCode(20016), Value = 20016,
              Message = "'Category: struct veltramonic::SmsErrors, Message: Error code - ParseError'" },
        new { Code = new P2pLinkErrors().getErrorCode(20500), Value = 20500,
              Message = "'Category: struct veltramonic::P2pLinkErrors, Message: Error code - P2pInvalidState'" },
        new { Code = new VeltramonicErrorsEnd().getErrorCode(25000), Value = 25000,
              Message = "'Category: struct veltramonic::VeltramonicErrorsEnd, Message: Error code - Last'" },
      };
      foreach (var c in cases) {
        h.Equal(c.Value, c.Code.value(), "value");
        h.Equal(c.Message, c.Code.message(), "message of " + c.Value);
        c.Code.Dispose();
      }
    });

    h.Run("error codes: equal values of different tags are different codes", () => {
      using (var service = new ServiceErrors().getErrorCode(20001))
      using (var start = new VeltramonicErrorsStart().getErrorCode(20001)) {
        h.Equal(service.value(), start.value(), "values");
        h.Equal("'Category: struct veltramonic::ServiceErrors, Message: Error code - AlreadyConnected'",
                service.message(), "service");
        h.Equal("'Category: struct veltramonic::VeltramonicErrorsStart, Message: Error code - First'",
                start.message(), "start");
      }
    });

    h.Run("error codes: a value outside the tag's table names the number", () => {
      using (var code = new SmsErrors().getErrorCode(12345)) {
        h.Check(code.message().Contains("12345"), "message names the value: " + code.message());
        h.Check(code.message().StartsWith("'Category: struct veltramonic::SmsErrors, Message: "), code.message());
      }
    });

    h.Run("error codes: error_code constructors", () => {
      using (var zero = new error_code()) {
        h.Equal(0, zero.value(), "default value");
      }
      using (var custom = new error_code(-5, Common.GlobalCategory))
      using (var copy = new error_code(custom)) {
        h.Equal(-5, copy.value(), "copied value");
        h.Equal("Swig Error: -5", copy.message(), "copied message");
      }
      h.Equal(20000, Common.VLT_ERROR_BASE, "VLT_ERROR_BASE");
    });

    h.Run("error codes: null references raise argument-null with the declared type", () => {
      h.Throws<ArgumentNullException>(() => new error_code(3, null),
          "boost::system::error_category const & type is null", "null category");
      h.Throws<ArgumentNullException>(() => new error_code((error_code)null),
          "boost::system::error_code const & type is null", "null code");
    });

    h.Run("error codes: SwigErrorCategory texts are kept and shared", () => {
      using (var category = new SwigErrorCategory()) {
        h.Equal("SwigErrorCategory", category.name(), "name");
        h.Equal("Swig Error: -5", category.message(-5), "first ask");
        h.Equal("Swig Error: -5", category.message(-5), "second ask");
        h.Equal("Swig Error: 2147483647", category.message(int.MaxValue), "max");
        using (var code = category.error_code(77)) {
          h.Equal(77, code.value(), "value");
          h.Equal("Swig Error: 77", code.message(), "message through the code");
        }
        // Upcast: the same object seen as a plain error_category.
        error_category asBase = category;
        h.Equal("SwigErrorCategory", asBase.name(), "name through the base");
        h.Equal("Swig Error: 9", asBase.message(9), "message through the base");
      }
      h.Equal("SwigErrorCategory", Common.GlobalCategory.name(), "global category");
    });
  }
}

}
