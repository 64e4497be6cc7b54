#include "access/ModelTables.h"

const std::map<uint8_t, std::string>& configStatusNames() {
    static const std::map<uint8_t, std::string> names = {
        {0, "Success"},
        {1, "Invalid Address"},
        {2, "Invalid Model"},
        {3, "Invalid AppKey Index"},
        {4, "Invalid NetKey Index"},
        {5, "Insufficient Resources"},
        {6, "Key Index Already Stored"},
        {7, "Invalid Publish Parameters"},
        {8, "Not a Subscribe Model"},
        {9, "Storage Failure"},
        {10, "Feature Not Supported"},
        {11, "Cannot Update"},
        {12, "Cannot Remove"},
        {13, "Cannot Bind"},
        {14, "Temporarily Unable to Change State"},
        {15, "Cannot Set"},
        {16, "Unspecified Error"},
        {17, "Invalid Binding"},
    };
    return names;
}

const std::string& configStatusText(uint8_t status) {
    static const std::string unknown = "Unknown";
    const auto& names = configStatusNames();
    const auto it = names.find(status);
    return it == names.end() ? unknown : it->second;
}
