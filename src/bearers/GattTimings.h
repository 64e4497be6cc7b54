#pragma once
// The waits of the Bluetooth LE components, in milliseconds. The defaults are the
// product's; tests shorten them.
struct GattTimings {
    int proxyAdvertisementWaitMs = 15000;    // open by node: wait for its proxy advert
    int proxyAdvertisementSettleMs = 3000;   // ... and then let it settle
    int sessionActiveWaitMs = 8000;          // a maintained GATT session becomes active
    int discoveryRetryPauseMs = 1000;        // between service discovery attempts
    int proxyScanMinMs = 500;                // a proxy scan lasts at least ...
    int proxyScanMaxMs = 10000;              // ... and at most
    int proxyScanStopPauseMs = 200;          // after stopping its watcher
    int unprovScanStopPauseMs = 500;         // after the unprovisioned scanner stops its watcher
};
