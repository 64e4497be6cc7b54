// The lighting controller: refusals, the values a Light CTL Set is filled
// with, the caches fed by events and observed traffic, and the LC property
// requests with their time-out.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <vector>

#include "support/ControlRig.h"
#include "support/DebugCapture.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UILightingController.h"

using namespace controltest;

namespace {

// Drives the lighting controller through its public calls and checks the commands it queues on the
// rig, the values it caches and the signals it emits. Input arrives in two ways, as decoded
// lighting events and as raw access messages emitted on the wrapper, and both feed the same
// per-element caches. The rig is made ready before anything is sent, and the time-out starter is
// replaced, so a request times out only when a test calls its stored callback. Tests that use
// group traffic register the group and start sniffing first; those that use late answers set up
// the known nodes instead.
struct LightingRig : ControlRig {
    LightingRig() {
        makeReady();
        lighting.setTimeoutStarterForTesting([this](int ms, std::function<void()> fire) {
            timeouts.push_back(ms);
            timers.push_back(std::move(fire));
        });
    }
    // Declared ahead of the controller, which takes its address: members are built in this order
    // and destroyed in reverse, so the sniffer outlives its user.
    SniffManager sniffer{wrapper(), &connection};
    UILightingController lighting{wrapper(), &connection, &sniffer};
    // Entry i here and entry i of the callbacks belong to the same request, since the starter
    // appends to both in one go. Tests pick a request's timer by the order in which the requests
    // were made.
    std::vector<int> timeouts;
    std::vector<std::function<void()>> timers;
};

TEST(UILightingController, ctl_sets_fill_in_only_reported_values) {
    LightingRig r;
    // Nothing reported yet: the narrower Sets, never a made-up 800 K or 50 %.
    EXPECT_TRUE(r.lighting.setBrightness(5, 0, 1000));
    // Element 5 has reported no lightness to put in a full CTL Set, and without a temperature
    // element there is no narrower Set to fall back on. The refusal queues nothing, which is why
    // only two commands are counted below.
    EXPECT_FALSE(r.lighting.setTemperature(5, 0, 4000)) << "no lightness and no temperature element";
    // Naming element 6 makes the narrower Set possible. It also ties 6 to light 5, which the
    // answer from 6 relies on further down.
    EXPECT_TRUE(r.lighting.setTemperature(5, 0, 4000, 6, 0));
    std::vector<Command> sent = r.takeCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, "light_lightness_set");
    EXPECT_EQ(sent[0].details["lightness"].toInt(), 1000);
    EXPECT_EQ(sent[1].action, "light_ctl_temperature_set");
    EXPECT_EQ(sent[1].details["dst"].toString(), "0X0006");
    EXPECT_EQ(sent[1].details["temperature"].toInt(), 4000);
    EXPECT_FALSE(r.lighting.hasCachedLightness(5)) << "requested values are not reported ones";

    // The temperature element's answer reports under the CTL element.
    QSignalSpy temperature(&r.lighting, &UILightingController::temperatureStateUpdated);
    // The source is 6, yet signal and cache must both say 5: the controller maps the temperature
    // element back to the light it was named for in the Set above.
    LightingUiEvent t = modelEvent<LightingUiEvent>(LightingUiEvent::CtlTemperatureSet, LightingUiEvent::Done, 6, 1);
    t.hasPresentTemperature = true;
    t.presentTemperature = 4000;
    emit r.wrapper()->lightingUiEventReceived(t);
    ASSERT_EQ(temperature.count(), 1);
    EXPECT_EQ(temperature[0][0].value<ushort>(), 5);
    EXPECT_EQ(r.lighting.cachedTemperature(5), 4000);

    // Now both values are reported, so full CTL Sets become possible. No delta UV is reported with
    // them, hence the 0 expected in the command.
    LightingUiEvent ctl = modelEvent<LightingUiEvent>(LightingUiEvent::CtlGet, LightingUiEvent::Done, 5, 1);
    ctl.hasPresentLightness = ctl.hasPresentTemperature = true;
    ctl.presentLightness = 2000;
    ctl.presentTemperature = 5000;
    emit r.wrapper()->lightingUiEventReceived(ctl);
    // The reported 5000 goes along, not the 4000 cached earlier: the latest report wins.
    EXPECT_TRUE(r.lighting.setBrightness(5, 0, 1000));
    // Element 6 is named again but no longer used, because lightness and temperature are both
    // known and one full Set can carry them.
    EXPECT_TRUE(r.lighting.setTemperature(5, 0, 4000, 6, 0));
    sent = r.takeCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, "light_ctl_set");
    EXPECT_EQ(sent[0].details["lightness"].toInt(), 1000);
    EXPECT_EQ(sent[0].details["temperature"].toInt(), 5000);
    EXPECT_EQ(sent[0].details["delta_uv"].toInt(), 0);
    EXPECT_EQ(sent[1].action, "light_ctl_set");
    EXPECT_EQ(sent[1].details["lightness"].toInt(), 1000) << "the brightness the Set ahead asks, not the reported one";
    EXPECT_EQ(sent[1].details["temperature"].toInt(), 4000);
}

// What the user asked for the value a CTL Set does not change goes with it
// while a request that asks it is pending, whichever way that request ends;
// once none is, the reported value goes.
TEST(UILightingController, ctl_sets_carry_the_other_value_while_it_is_asked) {
    LightingRig r;
    LightingUiEvent ctl = modelEvent<LightingUiEvent>(LightingUiEvent::CtlGet, LightingUiEvent::Done, 5, 1);
    ctl.hasPresentLightness = ctl.hasPresentTemperature = true;
    ctl.presentLightness = 2000;
    ctl.presentTemperature = 5000;
    emit r.wrapper()->lightingUiEventReceived(ctl);
    // Ends one pending CTL Set without setting any present value, so the caches keep 2000 and 5000
    // through all the failures below.
    const auto fail = [&] {
        emit r.wrapper()->lightingUiEventReceived(
            modelEvent<LightingUiEvent>(LightingUiEvent::CtlSet, LightingUiEvent::Fail, 5, 1));
    };

    EXPECT_TRUE(r.lighting.setBrightness(5, 0, 1000));  // 1: 1000, 5000
    EXPECT_TRUE(r.lighting.setTemperature(5, 0, 4000));  // 2: 1000 still asked
    fail();  // 1 ends; 2 still asks 1000
    EXPECT_TRUE(r.lighting.setTemperature(5, 0, 4500));  // 3: 1000 still asked
    fail();
    fail();  // 2 and 3 end
    // With nothing pending, the 1000 that was asked three times and never confirmed is forgotten.
    // Keeping it would make an unrelated temperature change dim the light.
    EXPECT_TRUE(r.lighting.setTemperature(5, 0, 4600));  // 4: the reported 2000
    // Request 4 has not ended, so its 4600 goes along instead of the reported 5000. This is the
    // same rule as for request 2, with the two values swapped.
    EXPECT_TRUE(r.lighting.setBrightness(5, 0, 3000));  // 5: 4600 still asked
    const std::vector<Command> sent = r.takeCommands();
    // Rows are {lightness, temperature} in sending order. Row 2 shows a pending 1000 beating the
    // reported 2000, and row 4 shows the reported 2000 returning once the queue is empty.
    const int expected[][2] = {{1000, 5000}, {1000, 4000}, {1000, 4500}, {2000, 4600}, {3000, 4600}};
    // Must stop the test on a mismatch, since the loop runs over the sent commands and would read
    // past the end of the table if there were more of them.
    ASSERT_EQ(sent.size(), std::size(expected));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].action, "light_ctl_set");
        EXPECT_EQ(sent[i].details["lightness"].toInt(), expected[i][0]);
        EXPECT_EQ(sent[i].details["temperature"].toInt(), expected[i][1]);
    }
    EXPECT_EQ(r.lighting.cachedLightness(5), 2000) << "asked values are not reported ones";
}

TEST(UILightingController, refusals_and_clamps) {
    LightingRig r;
    // Address 0 is refused by every request, the CTL sets included.
    EXPECT_FALSE(r.lighting.setBrightness(0, 0, 1000));
    EXPECT_FALSE(r.lighting.setTemperature(0, 0, 4000));
    EXPECT_FALSE(r.lighting.setLightness(0, 0, 1000));
    EXPECT_FALSE(r.lighting.requestBrightnessRange(0, 0));
    EXPECT_FALSE(r.lighting.requestTemperatureRange(0, 0));
    EXPECT_FALSE(r.lighting.requestTemperatureState(0, 0));
    EXPECT_FALSE(r.lighting.requestLcProperty(0, 0, 0x0036));
    // Property 0 is refused for reading and for writing, even with a valid element address.
    EXPECT_FALSE(r.lighting.requestLcProperty(5, 0, 0));
    EXPECT_FALSE(r.lighting.setLcProperty(5, 0, 0, 100));
    EXPECT_FALSE(r.lighting.setHsl(5, -1, 1, 2, 3));
    // Nothing can be cached for address 0, so this is the getter's fallback. A caller that must
    // tell it from a reported 0x8000 has to ask hasCachedLightness first.
    EXPECT_EQ(r.lighting.cachedLightness(0), 0x8000);
    // A refused property request must not leave a timer behind, or it would later report the
    // failure of something that was never sent.
    EXPECT_TRUE(r.timers.empty());

    // Values out of range are clamped, not refused: -5 becomes 0, 0x1FFFF becomes 0xFFFF, and 100
    // passes unchanged.
    EXPECT_TRUE(r.lighting.setHsl(5, 0, -5, 0x1FFFF, 100));
    // The property value travels in three octets. 0x1000000 is one above the largest that fits and
    // is sent as FF FF FF; cutting off the top octet would send 0 instead. The -1 on the next line
    // goes out as 00 00 00.
    EXPECT_TRUE(r.lighting.setLcProperty(5, 0, 0x0036, 0x1000000));
    EXPECT_TRUE(r.lighting.setLcProperty(5, 0, 0x0037, -1));
    EXPECT_FALSE(r.lighting.hasCachedLcProperty(5, 0x0037)) << "until the light answers";

    std::vector<Command> sent = r.takeCommands();
    // Exactly the three accepted calls; none of the refused ones above queued a command.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].action, "light_hsl_set");
    EXPECT_EQ(sent[0].details["lightness"].toInt(), 0);
    EXPECT_EQ(sent[0].details["hue"].toInt(), 0xFFFF);
    EXPECT_EQ(sent[0].details["saturation"].toInt(), 100);
    EXPECT_EQ(sent[1].details["value"].toString(), "FF FF FF");
    EXPECT_EQ(sent[2].details["value"].toString(), "00 00 00");

    // With the port closed even valid arguments are refused. The cache getters still answer, here
    // with their fallbacks, because no range was ever reported for element 5.
    r.setIoOpen(false);
    EXPECT_FALSE(r.lighting.setLightness(5, 0, 10));
    EXPECT_EQ(r.lighting.cachedTemperatureRangeMax(5), 20000);
    EXPECT_EQ(r.lighting.cachedTemperatureRangeMin(5), 800);
    EXPECT_EQ(r.lighting.cachedLightnessRangeMax(5), 0xFFFF);
}

TEST(UILightingController, events_fill_the_caches) {
    LightingRig r;
    QSignalSpy brightness(&r.lighting, &UILightingController::brightnessStateUpdated);
    QSignalSpy brightnessDone(&r.lighting, &UILightingController::brightnessRequestFinished);
    QSignalSpy temperature(&r.lighting, &UILightingController::temperatureStateUpdated);
    QSignalSpy temperatureDone(&r.lighting, &UILightingController::temperatureRequestFinished);
    QSignalSpy hsl(&r.lighting, &UILightingController::hslStateUpdated);
    QSignalSpy hslDone(&r.lighting, &UILightingController::hslRequestFinished);

    // No request was made before this event: events fill the caches and emit their signals whether
    // or not a request of this controller led to them.
    LightingUiEvent ctl = modelEvent<LightingUiEvent>(LightingUiEvent::CtlGet, LightingUiEvent::Done, 5);
    ctl.hasPresentLightness = true;
    ctl.presentLightness = 1234;
    ctl.hasPresentTemperature = true;
    ctl.presentTemperature = 3000;
    ctl.hasPresentDeltaUv = true;
    ctl.presentDeltaUv = -7;
    emit r.wrapper()->lightingUiEventReceived(ctl);
    ASSERT_EQ(temperature.count(), 1);
    // The signal's arguments are element, temperature and delta UV, and the last keeps its sign.
    EXPECT_EQ(temperature[0][2].toInt(), -7);
    EXPECT_EQ(r.lighting.cachedLightness(5), 1234);

    // No delta UV in the answer: the cached one stays.
    ctl.hasPresentDeltaUv = false;
    // The stale 999 is there on purpose: the flag decides whether the field counts, not its
    // content.
    ctl.presentDeltaUv = 999;
    ctl.presentTemperature = 3500;
    emit r.wrapper()->lightingUiEventReceived(ctl);
    EXPECT_EQ(temperature.last()[2].toInt(), -7);
    EXPECT_TRUE(r.lighting.setBrightness(5, 0, 100));
    // The cached delta UV also goes into an outgoing CTL Set; sending 0 here would shift the tint
    // when only the brightness was meant to change.
    EXPECT_EQ(r.takeCommands().back().details["delta_uv"].toInt(), -7);

    // An element without a cached delta UV reports 0.
    ctl.src = 6;
    // The same event from another source: delta UV is cached per element, so the -7 of element 5
    // must not leak into 6.
    emit r.wrapper()->lightingUiEventReceived(ctl);
    EXPECT_EQ(temperature.last()[0].value<ushort>(), 6);
    EXPECT_EQ(temperature.last()[2].toInt(), 0);
    // Each of the three CTL events finishes both a brightness and a temperature request, as one
    // CTL answer covers both. The setBrightness call in between has had no answer and adds
    // nothing.
    EXPECT_EQ(brightnessDone.count(), 3);
    EXPECT_EQ(temperatureDone.count(), 3);

    // Saturation is missing, so there is no complete colour to report and no state signal. The
    // request still finishes, and as a success, because the light did answer.
    LightingUiEvent partial = modelEvent<LightingUiEvent>(LightingUiEvent::HslGet, LightingUiEvent::Done, 5);
    partial.hasPresentLightness = partial.hasPresentHue = true;
    emit r.wrapper()->lightingUiEventReceived(partial);
    EXPECT_EQ(hsl.count(), 0);
    ASSERT_EQ(hslDone.count(), 1);
    EXPECT_TRUE(hslDone[0][1].toBool());
    // With the third flag set the same event is complete and updates the cache.
    partial.hasPresentSaturation = true;
    partial.presentHue = 100;
    partial.presentSaturation = 200;
    emit r.wrapper()->lightingUiEventReceived(partial);
    EXPECT_EQ(hsl.count(), 1);
    EXPECT_EQ(r.lighting.cachedHue(5), 100);
    EXPECT_EQ(r.lighting.cachedSaturation(5), 200);

    // A failed lightness set finishes without changing the cache.
    LightingUiEvent failed = modelEvent<LightingUiEvent>(LightingUiEvent::LightnessSet, LightingUiEvent::Fail, 0);
    // The failure has source 0, since no light answered, so the element has to come from the
    // destination.
    failed.dst = 5;
    // Compared with a count taken just before, as the CTL events above have already emitted
    // brightness updates.
    const int before = brightness.count();
    emit r.wrapper()->lightingUiEventReceived(failed);
    EXPECT_EQ(brightness.count(), before);
    EXPECT_FALSE(brightnessDone.last()[1].toBool());
    EXPECT_EQ(brightnessDone.last()[0].value<ushort>(), 5);
}

TEST(UILightingController, observed_ctl_and_lightness_statuses) {
    LightingRig r;
    // Statuses sent to 0xC000 are observed here only after the group is registered and sniffing
    // has started.
    r.receiveGroups({0xC000});
    r.sniffer.startSniffing();
    QSignalSpy brightness(&r.lighting, &UILightingController::brightnessStateUpdated);
    QSignalSpy temperature(&r.lighting, &UILightingController::temperatureStateUpdated);

    // Seeds a delta UV of 12, so the checks below can tell a kept value from one reset to 0.
    LightingUiEvent ctl = modelEvent<LightingUiEvent>(LightingUiEvent::CtlGet, LightingUiEvent::Done, 5);
    ctl.hasPresentTemperature = ctl.hasPresentDeltaUv = true;
    ctl.presentTemperature = 3000;
    ctl.presentDeltaUv = 12;
    emit r.wrapper()->lightingUiEventReceived(ctl);

    // The standard 9-octet form has no delta UV: the cached one is kept, and
    // its target lightness is never taken for one.
    emit r.wrapper()->accessRxEventReceived(
        rx(5, 0xC000, 0x8260, {0x00, 0x40, 0xA0, 0x0F, 0x00, 0x80, 0xA0, 0x0F, 0x00}));
    // Fields are little-endian: 00 40 is 0x4000 and A0 0F is 0x0FA0, which is 4000. The next pair,
    // 00 80, is the target lightness; read as a signed delta UV it would give -32768 instead of
    // the 12 expected here.
    EXPECT_EQ(brightness.last()[1].toInt(), 0x4000);
    EXPECT_EQ(temperature.last()[1].toInt(), 4000);
    EXPECT_EQ(temperature.last()[2].toInt(), 12);
    // The short form of our own nodes stands for delta UV 0.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC000, 0x8260, {0x00, 0x40, 0xA0, 0x0F}));
    EXPECT_EQ(temperature.last()[2].toInt(), 0);

    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC000, 0x824E, {0xFF, 0xFF}));
    EXPECT_EQ(r.lighting.cachedLightness(5), 0xFFFF);
    const int seen = brightness.count();
    // Neither this nor the next message may count. 0x8252 is the linear lightness status, on
    // another scale than the actual lightness cached here.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC000, 0x8252, {0x00, 0x10}));
    // Three octets end in the middle of the temperature. The whole status is dropped, including
    // the lightness that could have been read from it.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC000, 0x8260, {0x00, 0x10, 0x00}));
    EXPECT_EQ(brightness.count(), seen);
}

// A status to the local node reports the element's values, answer or not (a
// late answer of a request that failed); it finishes nothing.
TEST(UILightingController, statuses_to_the_local_node_report_values_and_finish_nothing) {
    LightingRig r;
    // A status to the local node is taken only from an element of a known node, so 5 and 6 are
    // listed and 9, used at the end, is not. Sniffing is not started in this test.
    r.setNodes({node("AA:BB:CC:DD:EE:01", {{0x0005, {0x1300}}, {0x0006, {0x1306}}})});
    QSignalSpy brightness(&r.lighting, &UILightingController::brightnessStateUpdated);
    QSignalSpy temperature(&r.lighting, &UILightingController::temperatureStateUpdated);
    QSignalSpy hsl(&r.lighting, &UILightingController::hslStateUpdated);
    QSignalSpy brightnessDone(&r.lighting, &UILightingController::brightnessRequestFinished);
    QSignalSpy temperatureDone(&r.lighting, &UILightingController::temperatureRequestFinished);
    QSignalSpy hslDone(&r.lighting, &UILightingController::hslRequestFinished);
    QSignalSpy failed(&r.lighting, &UILightingController::requestFailed);

    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x824E, {0x00, 0x40}));
    ASSERT_EQ(brightness.count(), 1);
    EXPECT_EQ(r.lighting.cachedLightness(5), 0x4000);

    // The six-octet layout carries a signed delta UV after the temperature: F9 FF is 0xFFF9, which
    // is -7.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x8260, {0x00, 0x20, 0xA0, 0x0F, 0xF9, 0xFF}));
    EXPECT_EQ(brightness.last()[1].toInt(), 0x2000);
    ASSERT_EQ(temperature.count(), 1);
    EXPECT_EQ(temperature.last()[1].toInt(), 4000);
    EXPECT_EQ(temperature.last()[2].toInt(), -7);

    // A CTL Temperature Status of the element a temperature set went to counts for its light.
    ASSERT_TRUE(r.lighting.setTemperature(7, 0, 3000, 6, 0));  // 7 reported no lightness
    emit r.wrapper()->accessRxEventReceived(rx(6, 0x0001, 0x8266, {0xB8, 0x0B, 0x00, 0x00}));
    ASSERT_EQ(temperature.count(), 2);
    EXPECT_EQ(temperature.last()[0].value<ushort>(), 7);
    EXPECT_EQ(r.lighting.cachedTemperature(7), 3000);

    // In order these are lightness 0x8000, hue 0x1000 and saturation 0x2000.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x8278, {0x00, 0x80, 0x00, 0x10, 0x00, 0x20}));
    ASSERT_EQ(hsl.count(), 1);
    EXPECT_EQ(r.lighting.cachedHue(5), 0x1000);
    EXPECT_EQ(r.lighting.cachedSaturation(5), 0x2000);
    // The sum is 0 only if none of the four signals fired. That includes the temperature set for
    // 7, which stays open although a status with its value has arrived.
    EXPECT_EQ(brightnessDone.count() + temperatureDone.count() + hslDone.count() + failed.count(), 0);

    // An element of no known node, or a status that does not decode: nothing.
    emit r.wrapper()->accessRxEventReceived(rx(9, 0x0001, 0x824E, {0xFF, 0xFF}));
    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x824E, {0xFF}));
    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x8278, {0x00, 0x80}));
    // Still the two from the Lightness Status and the CTL Status: the lightness inside the HSL
    // Status is not reported as brightness, and the three messages above add nothing.
    EXPECT_EQ(brightness.count(), 2);
    EXPECT_EQ(hsl.count(), 1);
    EXPECT_FALSE(r.lighting.hasCachedLightness(9));
}

TEST(UILightingController, lc_property_statuses_end_their_request) {
    LightingRig r;
    r.receiveGroups({0xC000});
    r.sniffer.startSniffing();
    QSignalSpy updated(&r.lighting, &UILightingController::lcPropertyUpdated);
    QSignalSpy finished(&r.lighting, &UILightingController::lcPropertyRequestFinished);
    hosttest::DebugCapture debug;

    ASSERT_TRUE(r.lighting.requestLcProperty(5, 0, 0x0036));
    // One request starts one timer, of 4000 ms.
    ASSERT_EQ(r.timeouts, (std::vector<int>{4000}));
    // The answer comes to the local node, not to a group.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x64, {0x36, 0x00, 0xE8, 0x03, 0x00}));
    ASSERT_EQ(updated.count(), 1);
    // The first two octets, 36 00, are the property 0x0036; the other three, E8 03 00, are the
    // value 0x0003E8, which is 1000.
    EXPECT_EQ(updated[0][2].toInt(), 1000);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished[0][2].toBool());
    EXPECT_EQ(r.lighting.cachedLcProperty(5, 0x0036), 1000);
    EXPECT_EQ(debug.startingWith("[LC_TIMING_RX]"),
              (QStringList{"[LC_TIMING_RX] src=0X0005 prop=0X0036 (Time Fade) bytes=[36 00 E8 03 00] "
                           "value=[E8 03 00] ms=1000"}));
    // The timer is not cancelled when the answer comes, so its callback must find the request gone
    // and stay silent. Otherwise a finished request would be reported again as failed.
    r.timers[0]();
    EXPECT_EQ(finished.count(), 1);  // answered: the timer does nothing

    // An unrequested status to the local node is not taken.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x64, {0x37, 0x00, 0x01}));
    // No node is set up in this test and no request for 0x0037 is pending, so nothing vouches for
    // the message.
    EXPECT_EQ(updated.count(), 1);

    // Published to a group: cached and reported, without a debug line for 0x0039.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC000, 0x64, {0x39, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(updated.count(), 2);
    // 10 00 00 is 16. No request is needed for a status sent to an observed group.
    EXPECT_EQ(r.lighting.cachedLcProperty(5, 0x0039), 16);
    EXPECT_EQ(debug.startingWith("[LC_TIMING_RX]").size(), 1);

    // One octet is too short even for the property number, so nothing can be cached. The parse
    // failure is logged all the same, with the raw octet.
    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC000, 0x64, {0x39}));
    EXPECT_EQ(debug.startingWith("[LC_TIMING_RX]").last(), "[LC_TIMING_RX] status=parse-failed src=0X0005 bytes=[39]");
    EXPECT_EQ(updated.count(), 2);
}

// The answer to a property request that already timed out is the element's
// value all the same; the request stays failed.
TEST(UILightingController, a_late_lc_property_status_of_a_known_element_reports_its_value_and_finishes_nothing) {
    LightingRig r;
    // Knowing the element is what lets its status count below, when no request is pending any
    // more.
    r.setNodes({node("AA:BB:CC:DD:EE:01", {{0x0005, {0x130F, 0x1310}}})});
    QSignalSpy updated(&r.lighting, &UILightingController::lcPropertyUpdated);
    QSignalSpy finished(&r.lighting, &UILightingController::lcPropertyRequestFinished);
    ASSERT_TRUE(r.lighting.setLcProperty(5, 0, 0x0036, 2000));
    // Fires the time-out by hand. The request ends as failed here, before its answer arrives.
    r.timers[0]();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished[0][2].toBool());

    emit r.wrapper()->accessRxEventReceived(rx(5, 0x0001, 0x64, {0x36, 0x00, 0xD0, 0x07, 0x00}));
    ASSERT_EQ(updated.count(), 1);
    // D0 07 00 is 0x0007D0, which is 2000. The value is cached although the request that set it
    // was reported as failed.
    EXPECT_EQ(updated[0][2].toInt(), 2000);
    EXPECT_EQ(r.lighting.cachedLcProperty(5, 0x0036), 2000);
    // A second finish would contradict the failure already reported, so the count must stay at
    // one.
    EXPECT_EQ(finished.count(), 1);

    // Sent with the device key, or from an element of no node: nothing.
    AccessRxEvent deviceKey = rx(5, 0x0001, 0x64, {0x36, 0x00, 0x10, 0x00, 0x00});
    deviceKey.appKey = 0;
    emit r.wrapper()->accessRxEventReceived(deviceKey);
    emit r.wrapper()->accessRxEventReceived(rx(9, 0x0001, 0x64, {0x36, 0x00, 0x10, 0x00, 0x00}));
    // Either message would have reported 16 (10 00 00); the unchanged count shows that both were
    // dropped.
    EXPECT_EQ(updated.count(), 1);
}

TEST(UILightingController, each_timer_fails_only_its_own_request) {
    LightingRig r;
    QSignalSpy finished(&r.lighting, &UILightingController::lcPropertyRequestFinished);
    // The read and the write below share element and property, so those two alone cannot tell
    // which request a timer belongs to.
    ASSERT_TRUE(r.lighting.requestLcProperty(5, 0, 0x003A));
    ASSERT_TRUE(r.lighting.setLcProperty(5, 0, 0x003A, 500));
    ASSERT_EQ(r.timers.size(), 2u);

    r.timers[0]();  // the first request's time-out: the second is still waiting
    // The first request has been replaced by the second and ends silently. A callback matching by
    // element and property would fail the second one here, before its own time was up.
    EXPECT_EQ(finished.count(), 0);
    r.timers[1]();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].value<ushort>(), 5);
    EXPECT_EQ(finished[0][1].value<ushort>(), 0x003A);
    EXPECT_FALSE(finished[0][2].toBool());
    // Firing again finds nothing pending, so a request is failed at most once.
    r.timers[1]();
    EXPECT_EQ(finished.count(), 1);
}

}  // namespace
