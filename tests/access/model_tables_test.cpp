/*
 * Checks the lookup tables that turn configuration status codes and SIG model ids into text,
 * including what comes back for values they do not hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/ModelTables.h"

TEST(ConfigStatusText, every_code_has_its_text_and_the_rest_are_unknown) {
    // The position in the list is the status code, so the order matters: index 3 is the text of
    // code 3.
    const std::vector<std::string> texts = {
        "Success",
        "Invalid Address",
        "Invalid Model",
        "Invalid AppKey Index",
        "Invalid NetKey Index",
        "Insufficient Resources",
        "Key Index Already Stored",
        "Invalid Publish Parameters",
        "Not a Subscribe Model",
        "Storage Failure",
        "Feature Not Supported",
        "Cannot Update",
        "Cannot Remove",
        "Cannot Bind",
        "Temporarily Unable to Change State",
        "Cannot Set",
        "Unspecified Error",
        "Invalid Binding",
    };
    EXPECT_EQ(configStatusNames().size(), texts.size());
    for (std::size_t code = 0; code < texts.size(); ++code) {
        EXPECT_EQ(configStatusText(static_cast<uint8_t>(code)), texts[code]) << code;
    }
    // 18 is the first code past the table, which ends at 17.
    for (int code : {18, 0x7F, 0xFF}) EXPECT_EQ(configStatusText(static_cast<uint8_t>(code)), "Unknown") << code;
}

TEST(ModelTables, model_names_come_in_table_order) {
    EXPECT_EQ(*sigModelName(0x1301), "Light Lightness Setup Server");
    EXPECT_EQ(*sigModelName(0x1312), "IEC 62386-104 Model");
    // Compares addresses: the lookup returns the string stored in the extra table, not a copy.
    EXPECT_EQ(sigModelName(0x1312), &extraModelNames().at(0x1312));
    EXPECT_EQ(sigModelName(0x12AB), nullptr);
}
