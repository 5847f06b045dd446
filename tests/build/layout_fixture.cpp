// Object code that breaks the module's layering, built as the module's code
// is: the layout test places it in bus/ and expects its checker to name
// both calls, one up into the device layer and one through an exported
// name.
extern "C" int DeviceInit(void);

namespace nolu {

int connection_open();

int fixture_opens_the_connection() { return connection_open(); }

int fixture_calls_the_export() { return DeviceInit(); }

}  // namespace nolu
