/*
 * Turns stored numbers and model ids into the stages, texts and sides that the records use. An
 * element's side comes from its models' display names, so the wording of the name table decides
 * what counts as a server or a client.
 */
#include "storage/NetworkModelRecords.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "storage/ModelNameTables.h"

std::optional<ProvisionRecoveryStage> provisionRecoveryStageFromValue(int64_t value) {
    // Checked before the cast: the enum is one byte wide, so 256 would otherwise turn into stage
    // 0.
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<ProvisionRecoveryStage>(value);
}

std::string formatHex32(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

std::string formatHex16(uint16_t value) {
    char text[7];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

std::string modelDisplayName(uint32_t modelId) {
    // SIG ids have 16 bits, so 0x10000 is the first id shown as a vendor model.
    if (modelId > 0xFFFF) return "VENDOR " + formatHex32(modelId);
    if (const std::string* name = sigModelName(static_cast<uint16_t>(modelId))) return *name;
    return "SIG " + formatHex16(static_cast<uint16_t>(modelId));
}

std::string deriveElementSide(const ElementRecord& element) {
    bool clientSeen = false;
    for (const ModelRecord& model : element.models) {
        std::string name = modelDisplayName(model.modelId);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The foundation servers are on every node; they say nothing about its role.
        if (name.find("server") != std::string::npos && name.find("health server") == std::string::npos &&
            name.find("configuration server") == std::string::npos) {
            return "server";
        }
        // Only remembered, because a later model may still be a server: a client followed by a
        // server gives "server".
        if (name.find("client") != std::string::npos) clientSeen = true;
    }
    return clientSeen ? "client" : "";
}
