using System;
using System.Linq;
using System.Reflection;

namespace Veltramonic.HostTests {

public static class Program {
  public static int Main(string[] args) {
    if (args.Length == 2 && args[0] == "--scenario") {
      if (args[1].StartsWith("safety-", StringComparison.Ordinal)) return HostSafetyTests.RunScenario(args[1]);
      return args[1].StartsWith("boundary-", StringComparison.Ordinal) ? BoundaryScenarios.Run(args[1])
                                                                       : LoggingScenarios.Run(args[1]);
    }
    var h = new Harness();
    // Every static class of this assembly with a Register(Harness) method adds its tests.
    var suites = Assembly.GetExecutingAssembly().GetTypes()
                     .Select(t => t.GetMethod("Register", BindingFlags.Public | BindingFlags.Static,
                                              null, new[] { typeof(Harness) }, null))
                     .Where(m => m != null)
                     .OrderBy(m => m.DeclaringType.Name);
    foreach (var register in suites) {
      register.Invoke(null, new object[] { h });
    }
    return h.Finish();
  }
}

}
