#pragma once
// What an installer does in the application's windows, one action each,
// written as the clicks and key presses that do it; the workflow tests put
// them in order and check the simulated devices after each.
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>

class LogsPanel;
class QAction;
class QDialog;
class QPushButton;
class QTableWidget;

namespace apptest {

class ApplicationRun;
class SimulatedSite;

// A floor plan picture in `folder`; its path.
QString writeFloorPlan(const QString& folder);

enum class NewNetworkOutcome { Created, NoDialog };
// "&New Network": fills in the name, picks the floor plan and presses "Create Network".
NewNetworkOutcome createNetworkThroughDialog(ApplicationRun& run, const QString& name, const QString& floorPlan);
// The same, or without the dialog the call it makes, so that later steps run;
// then waits until the network is open and its mesh backend runs.
NewNetworkOutcome openNewNetwork(ApplicationRun& run, const QString& name);
// The last statement of a step that made its network: skipped, with the
// reason, when that was without the dialog.
void skipWhenMadeWithoutTheDialog(NewNetworkOutcome outcome);

// Inside "Add Device Into Network": scans, ticks the rows of the devices with
// these UUID tags, picks the Lighting application, presses "Add Selected" and
// waits until every step of every row is done; saves its screenshot.
void commissionAll(QDialog* dialog, std::initializer_list<uint8_t> tags);
// The same up to the end of the add run, whatever its rows' outcome; `rowOf`
// gives the model row of a tag.
void addSelectedAndWait(QDialog* dialog, std::initializer_list<uint8_t> tags, std::function<int(uint8_t)>& rowOf);

// Every server model of the simulated node holds AppKey 0.
bool everyModelBound(SimulatedSite& site, size_t node);
// Node rows in the side panel's tree.
int treeNodeRows(ApplicationRun& run);
// The enabled on/off toggle of the first row of the node at `unicast`, its row in view.
QPushButton* treeToggleOf(ApplicationRun& run, uint16_t unicast);
// The tree row's "Open Controls": switches the light on and drags its lightness up.
void dimThroughCommandDialog(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast);
// The sensor row's status button: the sensor window shows the simulated motion.
void readSensorWindow(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast);

// The Admin menu's entry with this text.
QAction* adminAction(ApplicationRun& run, const QString& text);
// Opens Admin > Log and hands the Activity Log to `look` once it shows rows;
// false when it did not open.
bool withActivityLog(ApplicationRun& run, const std::function<void(LogsPanel*)>& look);
// The Activity Log table's "action" column and every cell's text.
void readLogTable(QTableWidget* table, QStringList& actions, QString& everything);
// The keys the simulated nodes hold, as hexadecimal texts in both cases.
QStringList keyMaterialTexts(SimulatedSite& site, std::initializer_list<size_t> nodes);

// The light, the switch and the sensor placed from the palette on the floor
// plan, a new group's area drawn around the light, the switch's first button
// linked to the group, and both map devices linked to their mesh nodes: the
// light ends subscribed to the group and the switch publishing to it.
struct PlacedDevice {
    size_t node = 0;
    uint16_t unicast = 0;
};
void placeDevicesAndGroup(ApplicationRun& run, SimulatedSite& site, PlacedDevice light, PlacedDevice button);
// Export a protected backup, remove the project, import it, and compare.
void backupRoundTrip(ApplicationRun& run, SimulatedSite& site);
// The light into firmware-update mode, then the update through the simulated controller.
void updateFirmware(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast);

}  // namespace apptest
