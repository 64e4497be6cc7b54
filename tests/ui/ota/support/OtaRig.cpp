#include "support/OtaRig.h"

#include <gtest/gtest.h>


#include <QThread>

#include <fstream>

namespace otatest {

std::string writeImage(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = ::testing::TempDir() + "ui_ota_" + name + ".bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool pumpUntil(const std::function<bool()>& pred, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);  // the engine reports from its worker
    }
    return true;
}

}  // namespace otatest
