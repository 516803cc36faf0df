// The settings: config.ini's reader and writer, and the broker lists of the table frames that
// the settings tick.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "desk/core/desk.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/profile.h"

namespace quorvel {

namespace {

constexpr const char* kDefaults = "Defaults";
constexpr const char* kBrokerIDs = "===== BrokerIDs =====";

// Tables 0 to 9 share Group_1, tables 10 to 19 Group_2.
std::string GroupSection(int t) {
    return "===== Group_" + std::to_string(t / kEAsPerTable + 1) + " =====";
}

// Calls f(table, item, EA ID) for every broker item of every table that has a frame, in
// the order of the EA IDs.
template <class F> void ForEachBrokerItem(const IDeskControls& c, F f) {
    for (int t = 0; t < kMaxTables; ++t) {
        if (!c.HasFrame(t)) continue;
        const int count = c.BrokerCount(t);
        for (int item = 0; item < kEAsPerTable && item < count; ++item)
            f(t, item, kEAsPerTable * t + 1 + item);
    }
}

// "Tables" beyond the 20 tables the window holds means all of them; 0 or less, none.
int ClampTables(int32_t tables) {
    return tables < 0 ? 0 : tables > kMaxTables ? kMaxTables : tables;
}

// The auto-save timer counts milliseconds in a signed 32-bit number: the longest interval is
// 35,791 minutes (about 24.8 days); a count below 0 means no automatic save, as 0 does.
constexpr int32_t kMaxAutoSaveMinutes = INT32_MAX / 60000;
int ClampAutoSaveMinutes(int32_t minutes) {
    return minutes < 0 ? 0 : minutes > kMaxAutoSaveMinutes ? kMaxAutoSaveMinutes : minutes;
}

unsigned AutoSaveIntervalMs(int minutes) {
    const int64_t ms = static_cast<int64_t>(ClampAutoSaveMinutes(minutes)) * 60000;
    return static_cast<unsigned>(ms);
}

std::string BrokerKey(int id) {
    return "BrokerID" + std::to_string(id);
}

// The limits of a value read from config.ini.
struct Limits {
    int32_t min = 1, max = 0; // min > max: none
    bool time = false;        // a time: below 0 is no time
};

// Reads config.ini as the profile functions do, and notes what the desk cannot use as it
// stands: a value that is no number (the key's default is taken), one outside the limits of
// the box or setting that takes it (held to them), a negative time (taken as it is, but no
// time). One note per key, naming the key, the text found and the value used.
class ConfigReader {
public:
    explicit ConfigReader(const TIniFile& ini, std::vector<std::string>& notes)
        : m_ini(ini), m_notes(notes) {}

    static constexpr Limits kTime{1, 0, true};
    static Limits Range(int32_t min, int32_t max) { return {min, max, false}; }
    static Limits Box(Ctl c) {
        const SpinRange r = SpinRangeOf(c);
        return r.min == 0 && r.max == 0 ? Limits{} : Limits{r.min, r.max, false};
    }

    int32_t Integer(std::string_view section, std::string_view key, int32_t def, Limits lim = {}) {
        const int32_t v = m_ini.ReadInteger(section, key, def);
        if (!m_ini.ValueExists(section, key)) return v;
        if (NoInteger(section, key))
            Note(section, key, "is not a number", std::to_string(def));
        else if (lim.min <= lim.max && (v < lim.min || v > lim.max))
            Note(section, key, "lies outside " + std::to_string(lim.min) + ".." + std::to_string(lim.max),
                 std::to_string(v < lim.min ? lim.min : lim.max));
        else if (lim.time && v < 0)
            Note(section, key, "is a negative time", std::to_string(v));
        return v;
    }
    bool Bool(std::string_view section, std::string_view key, bool def) {
        if (m_ini.ValueExists(section, key) && NoInteger(section, key))
            Note(section, key, "is not a number", def ? "1 (ticked)" : "0 (unticked)");
        return m_ini.ReadBool(section, key, def);
    }
    double Float(std::string_view section, std::string_view key, double def, Limits lim = {}) {
        const double v = m_ini.ReadFloat(section, key, def);
        if (!m_ini.ValueExists(section, key)) return v;
        const char sep = Locale().decimalSeparator;
        if (m_ini.ReadFloat(section, key, 0.0) == 0.0 && m_ini.ReadFloat(section, key, 1.0) == 1.0)
            Note(section, key, "is not a number", FormatIniFloat(def, sep));
        else if (lim.time && v < 0)
            Note(section, key, "is a negative time", FormatIniFloat(v, sep));
        return v;
    }

private:
    // A text the reader does not take gives the default, whatever it is: two different
    // defaults tell it from a value equal to the default.
    bool NoInteger(std::string_view section, std::string_view key) const {
        return m_ini.ReadInteger(section, key, 0) == 0 && m_ini.ReadInteger(section, key, 1) == 1;
    }
    void Note(std::string_view section, std::string_view key, const std::string& why,
              const std::string& used) {
        std::string line = "config.ini: [" + std::string(section) + "] " + std::string(key) + "=" +
                           m_ini.ReadString(section, key, "") + " " + why + "; " + used + " is used";
        // A key read for several tables is told once.
        if (std::find(m_notes.begin(), m_notes.end(), line) == m_notes.end())
            m_notes.push_back(std::move(line));
    }
    const TIniFile& m_ini;
    std::vector<std::string>& m_notes;
};

} // namespace

void Desk::InitializeBrokerIDList(int t, int iStartID) {
    if (!m_controls.HasFrame(t)) return;
    std::vector<std::string> items;
    for (int k = 0; k < kEAsPerTable; ++k) items.push_back(std::to_string(iStartID + k));
    m_controls.SetBrokerItems(t, items);
    for (int k = 0; k < kEAsPerTable; ++k) m_controls.SetBrokerChecked(t, k, true);
}

std::string Desk::GetConfigFileName() const {
    return m_paths.configIni;
}

void Desk::LoadConfig() {
    IDeskControls& c = m_controls;
    const std::string path = GetConfigFileName();
    {
        const TIniFile ini(path);
        settings.configNotes.clear();
        ConfigReader r(ini, settings.configNotes);
        // "Defaults", each value applied to its target at once.
        c.SetChecked(Ctl::chkbStandby, r.Bool(kDefaults, "Standby", true));
        c.SetSpinValue(Ctl::seRequoteAnzahl,
                       r.Integer(kDefaults, "OrderAttempts", 2, ConfigReader::Box(Ctl::seRequoteAnzahl)));
        c.SetSpinValue(Ctl::seLoopTime, r.Integer(kDefaults, "LoopTime", 200, ConfigReader::kTime));
        c.SetSpinValue(Ctl::seTimeOut, r.Integer(kDefaults, "Timeout", 4, ConfigReader::kTime));
        UpdateConnectionTimeout(); // what the box's change event does
        settings.m_iAnzahlTabellen =
            ClampTables(r.Integer(kDefaults, "Tables", 1, ConfigReader::Range(0, kMaxTables)));
        c.SetSpinValue(Ctl::seSlippage,
                       r.Integer(kDefaults, "Slippage", 16, ConfigReader::Box(Ctl::seSlippage)));
        c.SetRealValue(Ctl::reAlert, r.Float(kDefaults, "AlertLevel", -0.00018));
        settings.autoSaveMinutes = ClampAutoSaveMinutes(
            r.Integer(kDefaults, "AutoSaveMinutes", 3, ConfigReader::Range(0, kMaxAutoSaveMinutes)));
        settings.maxAutoTrades = r.Integer(kDefaults, "MaxAutoTrades", 2);
        settings.autoTradeInterval =
            r.Integer(kDefaults, "AutoTradeInterval", 1, ConfigReader::Box(Ctl::seTradeIntervall));
        c.SetRealValue(Ctl::reAlertIntervall, r.Float(kDefaults, "AlertInterval", 1.0, ConfigReader::kTime));
        c.SetSpinValue(Ctl::seDelayPos2, r.Integer(kDefaults, "Del", 100, ConfigReader::kTime));
        c.SetChecked(Ctl::chkbDelayMode, r.Bool(kDefaults, "DelMode", false));
        c.SetChecked(Ctl::chkbSeqMode, r.Bool(kDefaults, "SeqMode", true));
        settings.combinationPauseMS = r.Integer(kDefaults, "CombinationPause", 500, ConfigReader::kTime);
        c.SetRealValue(Ctl::rePRIDynamic, r.Float(kDefaults, "PRIDynamic", 0.001));
        settings.simultaneousClosing = r.Integer(kDefaults, "SimultaneousClosing", 2);
        settings.closingPauseSeconds = r.Float(kDefaults, "ClosingPause", 1.0, ConfigReader::kTime);
        c.SetSpinValue(Ctl::seMaxCounterCheck, r.Integer(kDefaults, "CloseTime", 60, ConfigReader::kTime));
        c.SetChecked(Ctl::chkbAddCanT, r.Bool(kDefaults, "AddCanT", true));
        c.SetChecked(Ctl::chkbAddCloT, r.Bool(kDefaults, "AddCloT", true));

        c.SetSpinValue(Ctl::seMaxAutoTrades, settings.maxAutoTrades);
        c.SetSpinValue(Ctl::seTradeIntervall,
                       settings.autoTradeInterval); // the control clamps, the field keeps
        m_view.SetAutoSaveInterval(AutoSaveIntervalMs(settings.autoSaveMinutes));

        // The order box of every frame from its group section.
        for (int t = 0; t < kMaxTables; ++t) {
            if (!c.HasFrame(t)) continue;
            const std::string section = GroupSection(t);
            c.SetFrameRealValue(t, FrameCtl::reLots1, r.Float(section, "Lots", 0.1));
            c.SetFrameRealValue(t, FrameCtl::reSpread1, r.Float(section, "OpenSpread", -0.00019));
            const std::string direction = ini.ReadString(section, "Direction", "a");
            c.SetFrameChecked(t,
                              direction == "b"   ? FrameCtl::rbBuy1
                              : direction == "s" ? FrameCtl::rbSell1
                                                 : FrameCtl::rbBuySell1,
                              true);
            c.SetFrameRealValue(t, FrameCtl::reMaxVerlust, r.Float(section, "MaxLoss", -0.0001));
            c.SetFrameRealValue(t, FrameCtl::reCloseSpread1, r.Float(section, "CloseSpread", -0.00009));
            c.SetFrameChecked(t, FrameCtl::cbSlippageAusgleich1,
                              r.Bool(section, "SlippageCorrection", false));
            c.SetFrameChecked(t, FrameCtl::cbAutoClose, r.Bool(section, "ForcedAutoClose", true));
        }

        // The broker ticks: tables 0 to 9 ticked, 10 to 19 unticked when the file says nothing.
        ForEachBrokerItem(c, [&](int t, int item, int n) {
            c.SetBrokerChecked(t, item, r.Bool(kBrokerIDs, BrokerKey(n), t < kMaxTables / 2));
        });
    } // the accessor is released
    for (const std::string& note : settings.configNotes) std::fprintf(stderr, "%s\n", note.c_str());
    if (!FileExists(path)) SaveConfig();
}

void Desk::SaveConfig() {
    IDeskControls& c = m_controls;
    TIniFile ini(GetConfigFileName());
    ini.WriteBool(kDefaults, "Standby", c.Checked(Ctl::chkbStandby));
    ini.WriteInteger(kDefaults, "OrderAttempts", c.SpinValue(Ctl::seRequoteAnzahl));
    ini.WriteInteger(kDefaults, "LoopTime", c.SpinValue(Ctl::seLoopTime));
    ini.WriteInteger(kDefaults, "Timeout", c.SpinValue(Ctl::seTimeOut));
    ini.WriteInteger(kDefaults, "Tables", settings.m_iAnzahlTabellen);
    ini.WriteInteger(kDefaults, "Slippage", c.SpinValue(Ctl::seSlippage));
    ini.WriteFloat(kDefaults, "AlertLevel", c.RealValue(Ctl::reAlert));
    ini.WriteInteger(kDefaults, "AutoSaveMinutes", settings.autoSaveMinutes);
    ini.WriteInteger(kDefaults, "MaxAutoTrades", settings.maxAutoTrades);
    ini.WriteInteger(kDefaults, "AutoTradeInterval", settings.autoTradeInterval);
    ini.WriteFloat(kDefaults, "AlertInterval", c.RealValue(Ctl::reAlertIntervall));
    ini.WriteInteger(kDefaults, "Del", c.SpinValue(Ctl::seDelayPos2));
    ini.WriteBool(kDefaults, "DelMode", c.Checked(Ctl::chkbDelayMode));
    ini.WriteBool(kDefaults, "SeqMode", c.Checked(Ctl::chkbSeqMode));
    ini.WriteInteger(kDefaults, "CombinationPause", settings.combinationPauseMS);
    ini.WriteFloat(kDefaults, "PRIDynamic", c.RealValue(Ctl::rePRIDynamic));
    ini.WriteInteger(kDefaults, "SimultaneousClosing", settings.simultaneousClosing);
    ini.WriteFloat(kDefaults, "ClosingPause", settings.closingPauseSeconds);
    ini.WriteInteger(kDefaults, "CloseTime", c.SpinValue(Ctl::seMaxCounterCheck));
    ini.WriteBool(kDefaults, "AddCanT", c.Checked(Ctl::chkbAddCanT));
    ini.WriteBool(kDefaults, "AddCloT", c.Checked(Ctl::chkbAddCloT));

    // The ten frames of a group write the same keys: the group's last frame stays.
    for (int t = 0; t < kMaxTables; ++t) {
        if (!c.HasFrame(t)) continue;
        const std::string section = GroupSection(t);
        ini.WriteFloat(section, "Lots", c.FrameRealValue(t, FrameCtl::reLots1));
        ini.WriteFloat(section, "OpenSpread", c.FrameRealValue(t, FrameCtl::reSpread1));
        ini.WriteFloat(section, "CloseSpread", c.FrameRealValue(t, FrameCtl::reCloseSpread1));
        ini.WriteString(section, "Direction",
                        c.FrameChecked(t, FrameCtl::rbBuy1)    ? "b"
                        : c.FrameChecked(t, FrameCtl::rbSell1) ? "s"
                                                               : "a");
        ini.WriteFloat(section, "MaxLoss", c.FrameRealValue(t, FrameCtl::reMaxVerlust));
        ini.WriteBool(section, "SlippageCorrection", c.FrameChecked(t, FrameCtl::cbSlippageAusgleich1));
        ini.WriteBool(section, "ForcedAutoClose", c.FrameChecked(t, FrameCtl::cbAutoClose));
    }

    ForEachBrokerItem(c, [&](int t, int item, int n) {
        ini.WriteBool(kBrokerIDs, BrokerKey(n), c.BrokerChecked(t, item));
    });
    ini.UpdateFile();
}

} // namespace quorvel
