// The project data documents: stored as a row of the map database, as a file
// in its folder, or as a copy left at an older location, and read through the
// data files and their users (mesh-to-map links, the configuration input map).
//
// Input: [name][where][area][stored bytes]
//   name   one of the known names, "_area_3_data.json", or a plain file
//   where  0 the file in its folder, 1 the file at its older location,
//          2 the name's map database row, 3 a row of "area_file_data"
//   area   the open area, -1 to 2
//
// Stored bytes that are not JSON to any reader stay exactly as they were (a
// file only while no other copy was loaded). A document that loads, saved again, loads again
// as the same document.
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/ConfigInputMap.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/JsonFile.h"
#include "storage/JsonText.h"
#include "storage/MapDatabase.h"
#include "storage/MeshToMapStore.h"
#include "storage/support/SqliteProbe.h"
#include "support/FuzzFolder.h"
#include "support/FuzzInput.h"
#include "support/SqliteRows.h"

namespace {

const char* const kNames[] = {
    "_project_data.json", "_application_data.json", "_user_data.json", "_roles_data.json",
    "_area_data.json",    "_group_data.json",       "_mesh_to_map_data.json", "_config_input_map_data.json",
    "_device_data.json",  "_area_3_data.json",      nullptr,  // a file of no known name
};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

bool qtJson(const std::string& bytes) {
    QJsonParseError err;
    QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &err);
    return err.error == QJsonParseError::NoError;
}

// picojson's reading, as the area migration rewrites area records with it:
// any octets inside strings, and nothing after the value looked at.
bool picoJson(const std::string& bytes) {
    picojson::value value;
    return parseJsonText(bytes, value, false).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzFolder& folder = fuzz::FuzzFolder::instance();
    folder.clear();

    fuzz::Input in(data, size);
    const char* known = kNames[in.u8() % kNameCount];
    const uint8_t where = in.u8() % 4;
    currentAreaId = static_cast<int>(in.u8() % 4) - 1;
    const auto rest = in.rest();
    const std::string stored(rest.begin(), rest.end());

    const QString name = known ? QString::fromLatin1(known)
                               : QString::fromStdString((folder.project() / "notes.json").string());
    JsonFile file(name);
    const LogicalName logical = classifyName(name);
    const std::string mapDb = DatabaseConfig::instance().mapDbPath;
    std::filesystem::path storedFile;
    QString storedTable;
    int storedRow = -1;
    switch (where) {
    case 0:
    case 1:
        storedFile = file.path.toStdString();
        if (where == 1 && logical.known) {
            // One folder up: "data" for the global names, the project's folder for the others.
            storedFile = storedFile.parent_path().parent_path() / storedFile.filename();
        }
        fuzz::FuzzFolder::write(storedFile, stored);
        break;
    case 2:
        storedTable = logical.table;
        storedRow = rowIdFor(logical);
        break;
    default:
        storedTable = QStringLiteral("area_file_data");
        storedRow = currentAreaId.load() < 0 ? 0 : currentAreaId.load();
        break;
    }
    if (!storedTable.isEmpty() && storedRow >= 0) fuzz::putRow(mapDb, storedTable.toStdString(), storedRow, stored);

    const bool loaded = loadJsonFile(file);
    MeshToMapStore links;
    links.load();
    ConfigInputTable inputs;
    loadConfigInputMap(inputs);
    QList<MapTableDocument> documents;
    readMapTableDocuments(file, documents);

    const bool forQt = qtJson(stored), forPicojson = picoJson(stored);
    if (!forQt && !forPicojson) {
        std::string now;
        // A load that found the document elsewhere deletes the older copies, readable or not.
        if (!loaded && !storedFile.empty() && (!fuzz::FuzzFolder::read(storedFile, now) || now != stored))
            std::abort();
        if (!storedTable.isEmpty() && storedRow >= 0 &&
            testsupport::rowPayload(mapDb, storedTable.toStdString(), storedRow) != stored) {
            std::abort();
        }
    }
    // Bytes that only one reader takes may be rewritten by the other one's
    // user in the middle of a load (the area migration runs on first use).
    if (loaded && forQt == forPicojson) {
        // Saved or refused (an area record without its "area_id", say), the
        // next load finds the same document.
        const QJsonDocument first = file.document;
        saveJsonFile(file);
        JsonFile again(name);
        if (!loadJsonFile(again) || again.document != first) std::abort();
    }
    return 0;
}
