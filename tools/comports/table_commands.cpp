// ovrin-comports forget and assign: a technician's changes to the COM table.
#include <system_error>

#include "platform/cli/values.h"
#include "tools/comports/commands.h"
#include "tools/comports/table_store.h"
#include "tools/comports/usb_adapter.h"

namespace comports {

namespace {

// The table's folder is root's: a refusal there means the caller is not root.
int ReportWriteFailure(const std::system_error& failure, const std::string& command,
                       std::ostream& err) {
  // Prints the error as it is; for EACCES or EPERM it adds the sudo command line, rebuilt by the
  // caller from the command and its arguments.
  err << "ovrin-comports: " << failure.what() << '\n';
  if (failure.code() == std::errc::permission_denied ||
      failure.code() == std::errc::operation_not_permitted) {
    err << "ovrin-comports: only root changes COM numbers: sudo ovrin-comports " << command << '\n';
  }
  return kFailedStatus;
}

// The tty name behind DEVICE: ttyUSB0, /dev/ttyUSB0, or a link to it such as /dev/com3, com3 or
// COM3. Links in /dev name the node last, relative or not.
std::string NodeOf(const SystemPaths& paths, const std::string& device) {
  // When ParseComName reads a number the name becomes the link com<n>: COM3 gives 3, then
  // /dev/com3 under the root, whose target "ttyUSB0" or "../ttyUSB0" yields "ttyUSB0". An absolute
  // DEVICE is moved under paths.root.
  const std::optional<int> number = cli::ParseComName(device);
  const std::filesystem::path named = number ? "com" + std::to_string(*number) : device;
  const std::filesystem::path inRoot =
      named.is_absolute() ? paths.root / named.relative_path() : paths.Dev() / named;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(inRoot, error);
  // When the path is no link or is missing, read_symlink fails and the path's own last component
  // is the answer; ReadAdapter then decides whether that is a plugged adapter.
  return (error ? inRoot : target).filename().string();
}

// Gives "/dev/ttyUSB0 <maker> <product> (serial <s>)", each part left out when empty.
std::string Describe(const UsbAdapter& adapter) {
  std::string text = "/dev/" + adapter.node;
  for (const std::string& part : {adapter.maker, adapter.product}) {
    if (!part.empty()) text += " " + part;
  }
  if (!adapter.serial.empty()) text += " (serial " + adapter.serial + ")";
  return text;
}

void SayIfUnlisted(int number, std::ostream& out) {
  if (number > kLastListedNumber) {
    out << ComName(number) << " is not in the updater's dialog, which lists only COM01 to COM16.\n";
  }
}

}  // namespace

int ForgetPort(const SystemPaths& paths, int number, std::ostream& out, std::ostream& err) {
  // ChangeTable takes the lock, loads, runs the lambda and saves; a failure to lock, read or save
  // arrives as std::system_error. Forget returning false means no entry held the number.
  try {
    if (!ChangeTable(paths, err,
                     [&](ComTable& table, const Present&) { return table.Forget(number); })) {
      err << "ovrin-comports: " << ComName(number) << " has no adapter\n";
      return kFailedStatus;
    }
  } catch (const std::system_error& failure) {
    return ReportWriteFailure(failure, "forget " + ComName(number), err);
  }
  out << ComName(number) << " forgotten: the adapter gets a new number when next plugged in; "
      << "a link /dev/com" << number << " goes when it is unplugged.\n";
  return 0;
}

int AssignPort(const SystemPaths& paths, int number, const std::string& device, std::ostream& out,
               std::ostream& err) {
  // The adapter is read from sysfs before the lock is taken, so a DEVICE that is no plugged USB
  // serial port fails without touching the table.
  const std::optional<UsbAdapter> adapter = ReadAdapter(paths, NodeOf(paths, device));
  if (!adapter) {
    err << "ovrin-comports: " << device << " is no USB serial adapter plugged in now\n";
    return kFailedStatus;
  }
  try {
    if (!ChangeTable(paths, err, [&](ComTable& table, const Present& present) {
          // Assign returning false means another adapter holds the number.
          return table.Assign(number, *adapter, present);
        })) {
      err << "ovrin-comports: " << ComName(number) << " belongs to another adapter; "
          << "forget it first: sudo ovrin-comports forget " << ComName(number) << '\n';
      return kFailedStatus;
    }
  } catch (const std::system_error& failure) {
    return ReportWriteFailure(failure, "assign " + ComName(number) + " " + device, err);
  }
  out << ComName(number) << " is now " << Describe(*adapter) << ". /dev/com" << number
      << " points at it from its next plug-in; under udev at once with "
      << "`sudo udevadm trigger --action=change /dev/" << adapter->node << "`.\n";
  // The assignment stands even past kLastListedNumber; the technician is only told the updater
  // will not show it.
  SayIfUnlisted(number, out);
  return 0;
}

}  // namespace comports
