using System;

namespace Veltramonic.HostTests {

public static class Program {
  public static int Main(string[] args) {
    if (args.Length == 2 && args[0] == "--scenario") {
      return LoggingScenarios.Run(args[1]);
    }
    var h = new Harness();
    ErrorCodeTests.Register(h);
    BindingTests.Register(h);
    LoggingTests.Register(h);
    return h.Finish();
  }
}

}
