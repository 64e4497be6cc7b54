#pragma once
// What the firmware-update panel shows, decided apart from its widgets.
#include <QString>

#include <array>

// "Perform Now" needs a file, a ticked row, and neither an upload nor a scan running.
bool otaPerformNowEnabled(const QString& firmwarePath, int tickedRows, bool dfuRunning, bool scanRunning);

// Why a firmware file cannot be used (missing, not a file, empty, unreadable),
// with what to do; empty when it can.
QString otaFirmwareFileRefusal(const QString& path);

// The file-name label: the name without its folder, or "(not uploaded)".
QString otaFirmwareLabel(const QString& firmwarePath);

// The percent label of a row: "%1%" while it is "Sending", else empty.
QString otaPercentText(const QString& status, int progress);

// Widths of the Select, Device and Status columns for a viewport width; all 0
// when the width is 0 or less.
std::array<int, 3> otaColumnWidths(int viewportWidth);
