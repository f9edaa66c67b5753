#pragma once

// The kind of network the script reports. A higher value is a better connection.
enum NetworkType : int {
    NetworkTypeNone = -1, // nothing reported yet
    NetworkTypeCellular = 1,
    NetworkTypeWiFi = 2, // 2 and 3 are unmetered and take the Wi-Fi limits
    NetworkTypeEthernet = 3,
};
