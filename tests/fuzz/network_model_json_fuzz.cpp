// The stored text of an area's network model, as the JSON file or the SQLite
// row holds it. The store reads it through its backend hook, here the input
// itself.
//
// A text that loads must save, and the saved text must load again and save
// to the same text (pretty and compact): nothing that loaded is lost or
// changed by a later save and load.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "storage/ProjectDatabase.h"
#include "support/FuzzInput.h"
#include "support/Quiet.h"

namespace {

class TextBackend : public ProjectDatabase {
public:
    TextBackend() : ProjectDatabase(ProjectStoreDescriptor{0, 7, 0, 2}, "fuzz-model.json") {}

    std::optional<std::string> stored;
    std::string pretty, compact;

protected:
    bool writeText(const NetworkModelText& text) override {
        pretty = text.pretty();
        compact = text.compact();
        return true;
    }
    bool readText(std::string& out) override {
        if (!stored) return false;
        out = *stored;
        return true;
    }
};

// Everything a caller reads from a loaded model.
void readEverything(const ProjectDatabase& db) {
    (void)db.nodes();
    (void)db.netKeys();
    (void)db.appKeys();
    (void)db.listGroups();
    (void)db.groupAppearances();
    (void)db.provisionRecoveries();
    (void)db.defaultSettings();
    (void)db.listenGroups();
    (void)db.nextUnicastAddress();
    NetKeyRecord key;
    (void)db.findNetKeyByNid(0x68, key);
    uint8_t devKey[16];
    (void)db.deviceKey(0x0100, devKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silenceStandardStreams(), true);
    (void)quiet;

    TextBackend db;
    db.stored = fuzz::text(data, size);
    if (!db.load()) {
        if (db.loadError().empty() || db.save()) std::abort();  // refused text is never saved over
        return 0;
    }
    readEverything(db);
    if (!db.save()) std::abort();
    const std::string pretty = db.pretty, compact = db.compact;

    for (const std::string& text : {pretty, compact}) {
        TextBackend again;
        again.stored = text;
        if (!again.load() || !again.save() || again.pretty != pretty || again.compact != compact) std::abort();
    }
    return 0;
}
