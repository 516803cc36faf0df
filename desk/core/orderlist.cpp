// The order list: its record, its three cursors, the lookups by OrderID, the grid's texts,
// and opening and saving Orderlist.xml.
#include "desk/core/orderlist.h"

#include <cstdio>
#include <optional>

#include "desk/core/ordergrid.h"
#include "platform/codepage.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/numbers.h"

namespace quorvel {

// Shown in the message box when Orderlist.xml fails to load, followed by a line that says where
// the file was moved.
const char16_t kOrderListLoadFailed[] =
    u"The data structure has been changed. Please restart the application! Make sure the dataset engine "
    u"has been installed onto your computer.";

// Holds the full record: 46 fields, each with its name and type. The order matters because
// LegColumnName indexes this vector by a LegColumn's numeric value, so each LegColumn value must
// equal the position of its field here. The same list creates an empty list, and AllBut and TypeOf
// derive the cursors' field sets from it.
const std::vector<FieldDef>& OrderListFieldDefs() {
    using T = FieldType;
    // A function-local static, so it is built on the first call and shared by every later call.
    static const std::vector<FieldDef> defs = {
        {"TableID", T::Integer},
        {"Lots", T::Float},
        {"OrderType", T::Integer},
        {"Bedingung", T::Integer},
        {"Spread", T::Currency},
        {"Status", T::Integer},
        {"ID1", T::Integer},
        {"ID2", T::Integer},
        {"ID3", T::Integer},
        {"ID4", T::Integer},
        {"ID5", T::Integer},
        {"ID6", T::Integer},
        {"ID7", T::Integer},
        {"ID8", T::Integer},
        {"ID9", T::Integer},
        {"ID10", T::Integer},
        {"EAID", T::Integer},
        {"Zeitpunkt", T::DateTime},
        {"OrderOpenTime", T::DateTime},
        {"OrderCloseTime", T::DateTime},
        {"Ticket", T::Integer},
        {"Account", T::Integer},
        {"Kurs", T::Currency},
        {"OrderID", T::AutoInc},
        {"CloseBedingung", T::Integer},
        {"CloseSpread", T::Currency},
        {"FirstOrderID", T::Integer},
        {"CloseKurs", T::Currency},
        {"Gewinn", T::Currency},
        {"Verbindungsstatus", T::Integer},
        {"TO_Spread", T::Currency},
        {"TC_Spread", T::Currency},
        {"GewinnPips", T::Currency},
        {"CloseDelaySec", T::Integer},
        {"SlippageAusgleich", T::Boolean},
        {"TrigOpenKurs", T::Currency},
        {"TrigCloseKurs", T::Currency},
        {"MaxVerlust", T::Currency},
        {"PendingTime", T::DateTime},
        {"OpenDelayUntil", T::DateTime},
        {"CloseDelayUntil", T::DateTime},
        {"AutoClose", T::Boolean},
        {"OpenAfterCounterOrder", T::Boolean},
        {"CloseAfterCounterOrder", T::Boolean},
        {"ForceClose", T::Boolean},
        {"ATRaiseChecked", T::Boolean},
    };
    return defs;
}

const std::string& LegColumnName(LegColumn c) {
    // There is no bounds check. A LegColumn whose value is 46 or more would read past the end of
    // the definitions.
    return OrderListFieldDefs()[static_cast<size_t>(c)].name;
}

// Caches one Field per LegColumn from the given cursor, in column order. kLegColumns must not
// exceed the number of field definitions. Some cursors lack columns: the engine cursor has no
// Bedingung or CloseDelaySec. For those, the cached entry is whatever FindField gives.
void LegView::Bind(ClientDataSet& ds) {
    m_ds = &ds;
    for (int c = 0; c < kLegColumns; ++c)
        m_fields[c] = ds.FindField(LegColumnName(static_cast<LegColumn>(c)));
}

Field& LegView::Unbound(LegColumn c) const {
    // Looks the field up by name on each call instead of using the cache from Bind.
    return m_ds->FieldByName(LegColumnName(c)); // throws when the cursor has no such field
}

// Moves m_ds to the record with this OrderID. The result tells whether such a record was found.
bool LegView::Locate(int32_t orderID) const {
    static const std::vector<std::string> key{"OrderID"};
    return m_ds->Locate(key, std::vector<Variant>{Variant(orderID)});
}

// Both loading a file and creating an empty list use this one index definition, so either way the
// engine cursor has the same index on OrderID.
const IndexDef& IdxOrderIDDesc() {
    static const IndexDef ix{"IdxOrderIDDesc", "OrderID", true};
    return ix;
}

// A status code not listed here gives an empty text, so the grid cell shows blank.
std::string OrderStatusText(int32_t status) {
    switch (status) {
    case stToOpen:
        return "To Open";
    case stPending:
        return "Pending";
    case stOpened:
        return "Opened";
    case stCloseCond:
        return "Close Cond.";
    case stToClose:
        return "To Close";
    case stClosed:
        return "Closed";
    case stCanceled:
        return "Canceled";
    default:
        return {};
    }
}

std::string OrderTypeText(int32_t type) {
    // Any value other than otBuy or otSell shows as "---", including a null read as an integer.
    return type == otBuy ? "Buy" : type == otSell ? "Sell" : "---";
}

namespace {
// Returns the field names of OrderListFieldDefs in their defined order, leaving out those listed.
// A name in the exclusion list that matches no field is ignored. Example: leaving out Bedingung
// and CloseDelaySec from the 46 fields keeps 44.
std::vector<std::string> AllBut(std::initializer_list<const char*> without) {
    std::vector<std::string> out;
    for (const FieldDef& d : OrderListFieldDefs()) {
        bool skip = false;
        for (const char* w : without) skip = skip || d.name == w;
        if (!skip) out.push_back(d.name);
    }
    return out;
}

// Uses a linear search. A name that is not a defined field, such as Nr, falls back to Integer. A
// misspelled name would silently get Integer as well.
FieldType TypeOf(const std::string& name) {
    for (const FieldDef& d : OrderListFieldDefs())
        if (d.name == name) return d.type;
    return FieldType::Integer; // the calculated Nr
}
} // namespace

const std::vector<std::string>& EngineCursorFields() {
    // The engine cursor gets 44 of the 46 fields.
    static const std::vector<std::string> f = AllBut({"Bedingung", "CloseDelaySec"});
    return f;
}

const std::vector<std::string>& AppendCursorFields() {
    // The append cursor gets 35 fields: all but these eleven.
    static const std::vector<std::string> f =
        AllBut({"Bedingung", "CloseDelaySec", "TrigOpenKurs", "TrigCloseKurs", "PendingTime",
                "OpenDelayUntil", "CloseDelayUntil", "OpenAfterCounterOrder", "CloseAfterCounterOrder",
                "ForceClose", "ATRaiseChecked"});
    return f;
}

// The display cursor lists its fields in its own order. It leaves out Bedingung, CloseDelaySec,
// PendingTime, OpenAfterCounterOrder, CloseAfterCounterOrder and ATRaiseChecked, and adds Nr,
// which is not a stored field.
const std::vector<std::string>& DisplayCursorFields() {
    static const std::vector<std::string> f = {
        "Nr",
        "OrderID",
        "FirstOrderID",
        "Zeitpunkt",
        "Account",
        "TableID",
        "EAID",
        "Lots",
        "OrderType",
        "Spread",
        "MaxVerlust",
        "Status",
        "OpenDelayUntil",
        "OrderOpenTime",
        "TrigOpenKurs",
        "Kurs",
        "TO_Spread",
        "Ticket",
        "CloseDelayUntil",
        "OrderCloseTime",
        "CloseSpread",
        "SlippageAusgleich",
        "AutoClose",
        "TrigCloseKurs",
        "CloseKurs",
        "TC_Spread",
        "GewinnPips",
        "Gewinn",
        "Verbindungsstatus",
        "ID10",
        "ID9",
        "ID8",
        "ID7",
        "ID6",
        "ID5",
        "ID4",
        "ID3",
        "ID2",
        "ID1",
        "CloseBedingung",
        "ForceClose",
    };
    return f;
}

// ---- cursors and their settings ----------------------------------------------------------------

OrderList::OrderList(IDeskView& view, std::string path) : m_view(view), m_path(std::move(path)) {
    // The fields must exist before the Bind calls below, because Bind looks each column up by
    // name. Each LegView is tied to its own cursor.
    SetUpOrderListCursors();
    m_leg.Bind(m_CDSOrderliste);
    m_shownLeg.Bind(m_CDSOrderlisteAnzeige);
    m_newLeg.Bind(m_CDSAddNewOrder);
}

void OrderList::SetUpOrderListCursors() {
    for (const std::string& n : EngineCursorFields()) m_CDSOrderliste.AddField(n, TypeOf(n));
    for (const std::string& n : AppendCursorFields()) m_CDSAddNewOrder.AddField(n, TypeOf(n));
    for (const std::string& n : DisplayCursorFields()) {
        // Nr is not stored. m_CDSOrderlisteAnzeigeCalcFields fills it in.
        if (n == "Nr")
            m_CDSOrderlisteAnzeige.AddCalculatedField(n, FieldType::Integer);
        else
            m_CDSOrderlisteAnzeige.AddField(n, TypeOf(n));
    }

    // The grid's columns: title, display format, width in characters.
    struct Column {
        const char* field;
        const char* title;
        const char* format;
        int width;
    };
    // A width of 0, as for Ticket, keeps the field's default width. Every field named here must be
    // in DisplayCursorFields, or FieldByName throws out of the constructor.
    static const Column columns[] = {
        {"Nr", "No.", "", 3},
        {"Zeitpunkt", "OrderTime", "hh:nn:ss", 8},
        {"Account", "Account No.", "", 10},
        {"TableID", "Tab", "", 3},
        {"EAID", "ID", "", 3},
        {"Lots", "", "", 4},
        {"OrderType", "Direc.", "", 3},
        {"Spread", "O-Spread", "0.00000", 7},
        {"MaxVerlust", "MaxLoss", "0.00000", 8},
        {"Status", "", "", 9},
        {"OpenDelayUntil", "Tr-O-Time", "hh:nn:ss,zzz", 12},
        {"OrderOpenTime", "OpenTime", "hh:nn:ss,zzz", 12},
        {"TrigOpenKurs", "Tr-O-Price", "0.00000", 3},
        {"Kurs", "O-Price", "0.00000", 7},
        {"TO_Spread", "Ta-O-Spread", "0.00000", 5},
        {"Ticket", "Order No.", "", 0},
        {"CloseDelayUntil", "Tr-C-Time", "hh:nn:ss,zzz", 12},
        {"OrderCloseTime", "CloseTime", "hh:nn:ss,zzz", 12},
        {"CloseSpread", "C-Spread", "0.00000", 7},
        {"SlippageAusgleich", "SL-C", "", 1},
        {"AutoClose", "FoAC", "", 1},
        {"TrigCloseKurs", "Tr-C-Price", "0.00000", 3},
        {"CloseKurs", "C-Price", "0.00000", 7},
        {"TC_Spread", "Ta-C-Spread", "0.00000", 5},
        {"GewinnPips", "P/ L Pips", "0.00000", 8},
        {"Gewinn", "P/ L", "0.00", 7},
    };
    ClientDataSet& a = m_CDSOrderlisteAnzeige;
    for (const Column& c : columns) {
        Field& f = a.FieldByName(c.field);
        f.DisplayLabel = c.title;
        f.DisplayFormat = c.format;
        if (c.width > 0) f.DisplayWidth = c.width;
    }
    // Status and OrderType are shown as texts (see their OnGetText handlers), so they are
    // left-aligned.
    a.FieldByName("OrderType").alignment = Alignment::Left;
    a.FieldByName("Status").alignment = Alignment::Left;
    Field& id = a.FieldByName("OrderID");
    id.DisplayLabel = "ID";
    id.ReadOnly = true;
    id.Visible = false;
    Field& id2 = a.FieldByName("FirstOrderID");
    id2.DisplayLabel = "ID2";
    id2.Visible = false;
    Field& verb = a.FieldByName("Verbindungsstatus");
    verb.DisplayLabel = "Verb.";
    verb.DisplayWidth = 5;
    verb.Visible = false;
    // Hides ID1 to ID10 and narrows them to two characters.
    for (int k = 1; k <= 10; ++k) {
        Field& f = a.FieldByName("ID" + std::to_string(k));
        f.DisplayWidth = 2;
        f.Visible = false;
    }
    a.FieldByName("CloseBedingung").Visible = false;
    a.FieldByName("ForceClose").Visible = false;

    // Display handlers and events.
    auto statusText = [this](Field& f, std::string& text, bool dt) {
        m_CDSOrderlisteStatusGetText(f, text, dt);
    };
    auto typeText = [this](Field& f, std::string& text, bool dt) {
        m_CDSOrderlisteOrderTypeGetText(f, text, dt);
    };
    m_CDSOrderliste.FieldByName("Status").OnGetText = statusText;
    m_CDSOrderliste.FieldByName("OrderType").OnGetText = typeText;
    a.FieldByName("Status").OnGetText = statusText;
    a.FieldByName("OrderType").OnGetText = typeText;
    a.FieldByName("TableID").OnGetText = [this](Field& f, std::string& text, bool dt) {
        m_CDSOrderlisteAnzeigeTableIDGetText(f, text, dt);
    };
    // Each post or delete through any of the three cursors ends in UpdateSumLabels.
    a.OnCalcFields = [this](ClientDataSet& ds) { m_CDSOrderlisteAnzeigeCalcFields(ds); };
    a.AfterOpen = [this](ClientDataSet& ds) { m_CDSOrderlisteAnzeigeAfterOpen(ds); };
    a.AfterPost = [this](ClientDataSet& ds) { m_CDSOrderlisteAnzeigeAfterPost(ds); };
    a.AfterDelete = [this](ClientDataSet& ds) { m_CDSOrderlisteAnzeigeAfterDelete(ds); };
    m_CDSOrderliste.AfterPost = [this](ClientDataSet& ds) { m_CDSOrderlisteAfterPost(ds); };
    m_CDSAddNewOrder.AfterPost = [this](ClientDataSet& ds) { m_CDSAddNewOrderAfterPost(ds); };
    m_CDSOrderliste.AfterDelete = [this](ClientDataSet& ds) { m_CDSOrderlisteAfterDelete(ds); };
    m_CDSAddNewOrder.AfterDelete = [this](ClientDataSet& ds) { m_CDSAddNewOrderAfterDelete(ds); };
}

void OrderList::m_CDSOrderlisteStatusGetText(Field& sender, std::string& text, bool) {
    // When the engine cursor is closed or empty, text is left as it came in and no status name is
    // looked up.
    if (m_CDSOrderliste.Active() && m_CDSOrderliste.RecordCount() > 0)
        text = OrderStatusText(sender.AsInteger());
}

void OrderList::m_CDSOrderlisteOrderTypeGetText(Field& sender, std::string& text, bool) {
    if (m_CDSOrderliste.Active() && m_CDSOrderliste.RecordCount() > 0)
        text = OrderTypeText(sender.AsInteger());
}

void OrderList::m_CDSOrderlisteAnzeigeTableIDGetText(Field& sender, std::string& text, bool) {
    // A null TableID shows as empty rather than 0.
    text = sender.IsNull() ? std::string() : std::to_string(sender.AsInteger());
}

void OrderList::m_CDSOrderlisteAnzeigeCalcFields(ClientDataSet& ds) {
    // Nr is the record's position in the display cursor's current order. For example, the third
    // row shows 3.
    ds.FieldByName("Nr").SetAsInteger(ds.RecNo());
}

// Adds three sum aggregates to the engine cursor, not to the display cursor. Their pointers are
// kept, so UpdateSumLabels can show them.
void OrderList::m_CDSOrderlisteAnzeigeAfterOpen(ClientDataSet&) {
    auto add = [this](const char* name, const char* expr) {
        Aggregate& g = m_CDSOrderliste.AddAggregate(name, expr);
        g.Active = true;
        return &g;
    };
    AggSumGewinn = add("SumGewinn", "Sum(Gewinn)");
    AggSumGewinnPips = add("SumGewinnPips", "Sum(GewinnPips)");
    AggSumLots = add("SumLots", "Sum(Lots)");
    m_CDSOrderliste.AggregatesActive = true;
    UpdateSumLabels();
}

void OrderList::m_CDSOrderlisteAfterPost(ClientDataSet&) {
    UpdateSumLabels();
}
void OrderList::m_CDSOrderlisteAnzeigeAfterPost(ClientDataSet&) {
    UpdateSumLabels();
}
void OrderList::m_CDSAddNewOrderAfterPost(ClientDataSet&) {
    UpdateSumLabels();
}
void OrderList::m_CDSOrderlisteAnzeigeAfterDelete(ClientDataSet&) {
    UpdateSumLabels();
}
// A delete through any cursor updates the sums as well.
void OrderList::m_CDSOrderlisteAfterDelete(ClientDataSet&) {
    UpdateSumLabels();
}
void OrderList::m_CDSAddNewOrderAfterDelete(ClientDataSet&) {
    UpdateSumLabels();
}

void OrderList::UpdateSumLabels() {
    // Each label is set only once its aggregate exists. Before the display cursor first opens, the
    // three pointers are null and no label is set.
    auto show = [this](IDeskView::SumLabel l, const SumLabelText& t) {
        m_view.SetSumLabel(l, t.text, t.colour);
    };
    if (AggSumGewinn) show(IDeskView::SumLabel::Gewinn, ProfitSumText(AggSumGewinn->Value()));
    if (AggSumGewinnPips) show(IDeskView::SumLabel::GewinnPips, ProfitPipsSumText(AggSumGewinnPips->Value()));
    if (AggSumLots) show(IDeskView::SumLabel::Lots, LotsSumText(AggSumLots->Value()));
}

// ---- opening, saving, closing -------------------------------------------------------------------

void OrderList::OpenOrderList() {
    // Reads Orderlist.xml into the engine cursor, or creates an empty list when the file does not
    // exist. The journal and the two cloned cursors follow.
    m_CDSOrderliste.Close();
    bool failed = false;
    std::string cause;
    // Stays default-constructed when no file exists or loading fails.
    ListFileId base; // what the journal continues
    try {
        if (FileExists(m_path)) {
            std::optional<std::string> bytes = ReadWholeFile(m_path);
            if (!bytes) throw DataSetError("Cannot open file \"" + m_path + "\"");
            // The file's id must be computed before the bytes are moved into the cursor. base is
            // set only after LoadFromString succeeds.
            const ListFileId loaded = ListFileId::Of(*bytes);
            m_CDSOrderliste.LoadFromString(std::move(*bytes), IdxOrderIDDesc());
            base = loaded;
        } else {
            m_CDSOrderliste.CreateDataSet(OrderListFieldDefs(), IdxOrderIDDesc());
        }
        // Reached only when neither the load nor the create threw.
        m_bOrderListLoaded = true;
    } catch (const std::exception& e) {
        failed = true;
        cause = e.what();
    }
    if (failed) {
        m_bOrderListLoaded = false;
        // Keep the file that did not load under a new name beside it: the next start begins
        // empty and nothing of it is lost. Only when it is out of the way may the empty list
        // be saved under its name. The message names where it went.
        const std::string aside = SetFileAside(m_path);
        const std::string where = aside.empty() ? m_path + " could not be set aside and is left as it is."
                                                : m_path + " was set aside as " + aside + ".";
        std::fprintf(stderr, "%s does not load: %s\n%s\n", m_path.c_str(), cause.c_str(), where.c_str());
        // Termination is requested here, but an empty list is still created below, so the code
        // that runs until then finds an open cursor.
        m_view.ShowMessageBox(std::u16string(kOrderListLoadFailed) + u"\n" + Utf8ToUtf16(where));
        m_view.Terminate();
        m_CDSOrderliste.Close();
        m_CDSOrderliste.CreateDataSet(OrderListFieldDefs(), IdxOrderIDDesc());
        // The list counts as loaded only when the old file was moved away. Otherwise SaveOrderList
        // does nothing, so the file that failed to load is never overwritten.
        m_bOrderListLoaded = !aside.empty();
    }
    // The journal of a list that is never saved stays as it is: it belongs to the file kept.
    m_journalActive = m_journal && m_bOrderListLoaded;
    if (m_journalActive) {
        try {
            // A failed journal open is kept in m_journalError instead of being rethrown. The
            // change listener below is still installed.
            m_journal->Open(m_CDSOrderliste, base, m_journalNotes);
        } catch (const std::exception& e) {
            m_journalError = e.what();
        }
        // Idle is checked before Record, so OnJournalPending fires only for the first change
        // recorded after the journal was idle.
        m_CDSOrderliste.SetChangeListener([this](const RecordChange& c) {
            const bool idle = m_journal->Idle();
            m_journal->Record(c);
            if (idle && OnJournalPending) OnJournalPending();
        });
    }
    // Runs on every path, so the display and append cursors are always cloned from the engine
    // cursor as it now stands.
    m_CDSOrderlisteAnzeige.CloneCursor(m_CDSOrderliste, true, false);
    m_CDSAddNewOrder.CloneCursor(m_CDSOrderliste, true, false);
}

// Writes the snapshot piece by piece. The size and CRC are computed over exactly the bytes passed
// to the writer: sizes add up and the CRC is carried from piece to piece. For example, pieces of
// 10 and 20 bytes give a size of 30. The journal learns the file's id through the second callback
// passed to WriteFileAtomic.
ListFileId WriteOrderList(const TableSnapshot& list, const std::string& path, OrderJournal* journal,
                          const OrderJournal::Mark& mark) {
    ListFileId id{true, 0, 0};
    WriteFileAtomic(
        path,
        [&](const FilePieceWriter& put) {
            list.WriteTo([&](std::string_view piece) {
                id.size += piece.size();
                id.crc = Crc32(piece, id.crc);
                put(piece);
            });
        },
        [&] {
            if (journal) journal->NoteSaved(mark, id);
        });
    return id;
}

void OrderList::SaveOrderList() {
    // Does nothing when the list is not loaded, which covers a file that failed to load and could
    // not be moved.
    if (!m_bOrderListLoaded || !m_CDSOrderliste.Active()) return;
    OrderJournal* journal = Journal();
    if (!journal) {
        m_CDSOrderliste.SaveToFile(m_path);
        return;
    }
    // The mark is taken before the snapshot. Restart then gets that mark together with the id of
    // the file just written.
    const OrderJournal::Mark mark = journal->TakeMark();
    ListFileId id;
    {
        // The snapshot is released at the end of this block, before the journal restarts.
        const std::unique_ptr<TableSnapshot> list = m_CDSOrderliste.Snapshot();
        id = WriteOrderList(*list, m_path, journal, mark);
    }
    journal->Restart(mark, id);
}

std::unique_ptr<TableSnapshot> OrderList::SnapshotForSave() const {
    // Uses the same guard as SaveOrderList. A null result means there is nothing to save.
    if (!m_bOrderListLoaded || !m_CDSOrderliste.Active()) return nullptr;
    return m_CDSOrderliste.Snapshot();
}

void OrderList::CloseOrderList() {
    // The two clones are closed before the engine cursor they were cloned from.
    m_CDSOrderlisteAnzeige.Close();
    m_CDSAddNewOrder.Close();
    m_CDSOrderliste.Close();
}

// ---- lookups by OrderID ------------------------------------------------------------------------

Variant OrderList::LookupLeg(int32_t orderID, LegColumn column) {
    // The BusyGuard on m_iDisableDataChange is held for the whole lookup.
    BusyGuard busy(m_iDisableDataChange);
    return LookupOrder(orderID, LegColumnName(column));
}

// Searches the engine cursor by OrderID and returns the named field. Unlike its callers, it takes
// no BusyGuard itself.
Variant OrderList::LookupOrder(int iOrderID, const std::string& field) {
    return m_CDSOrderliste.Lookup(LegColumnName(LegColumn::OrderID), Variant(static_cast<int32_t>(iOrderID)),
                                  field);
}

// First tries the order's own FirstOrderID. If that is null, it looks for an order whose
// FirstOrderID is this ID and returns that order's OrderID. Example: if order 7 has FirstOrderID
// 5, asking for 7 gives 5, and asking for 5 (whose own FirstOrderID is null) gives 7. With
// neither, it returns -1.
int OrderList::GetCounterOrderID(int iOrderID) {
    BusyGuard busy(m_iDisableDataChange);
    const Variant first = LookupOrder(iOrderID, LegColumnName(LegColumn::FirstOrderID));
    if (!first.IsNull()) return first.AsInteger();
    const Variant second =
        m_CDSOrderliste.Lookup(LegColumnName(LegColumn::FirstOrderID),
                               Variant(static_cast<int32_t>(iOrderID)), LegColumnName(LegColumn::OrderID));
    return second.IsNull() ? -1 : second.AsInteger();
}

int OrderList::GetOrderTypeByID(int iOrderID) {
    return LookupOrderInteger(iOrderID, LegColumnName(LegColumn::OrderType));
}

int OrderList::GetOrderStatusByID(int iOrderID) {
    return LookupOrderInteger(iOrderID, LegColumnName(LegColumn::Status));
}

int OrderList::LookupOrderInteger(int iOrderID, const std::string& field) {
    BusyGuard busy(m_iDisableDataChange);
    const Variant v = LookupOrder(iOrderID, field);
    // A null result gives -1, so it cannot be told apart from a stored -1.
    return v.IsNull() ? -1 : v.AsInteger();
}

std::string OrderList::LookupOrderString(int iOrderID, const std::string& field) {
    BusyGuard busy(m_iDisableDataChange);
    return LookupOrder(iOrderID, field).AsString();
}

int64_t OrderList::LookupOrderPoints(int iOrderID, const std::string& field) {
    BusyGuard busy(m_iDisableDataChange);
    const Variant v = LookupOrder(iOrderID, field);
    // Scales the value to an integer. Example: 0.00015 times 10 times 10000 gives 15.
    if (v.IsNull()) return kNoPoints;
    // Ten times the value in the money type (four decimals), taken as its scaled integer.
    return RoundToInt64(v.AsFloat() * 10.0 * 10000.0);
}

// Returns true in every case. The result is carried in value, taken from AsBoolean of whatever the
// lookup returns.
bool OrderList::LookupOrderBoolean(int iOrderID, const std::string& field, bool& value) {
    BusyGuard busy(m_iDisableDataChange);
    value = LookupOrder(iOrderID, field).AsBoolean();
    return true;
}

} // namespace quorvel

namespace quorvel {

// ---- the waiting legs by table ------------------------------------------------------------------

WaitingLegs::WaitingLegs(ClientDataSet& engine) : m_engine(engine) {
    // The engine watch only reacts to resets. Row changes are followed through the private clone
    // made in Rebuild.
    m_engine.AddObserver(&m_engineWatch);
}

WaitingLegs::~WaitingLegs() {
    m_engine.RemoveObserver(&m_engineWatch);
    if (m_list) m_list->RemoveObserver(&m_listWatch);
}

void WaitingLegs::Watch::DataChanged(Change change, int row) {
    // A reset on either cursor marks the legs stale, and the next Of or TakeChanged rebuilds them.
    // While stale, row changes are ignored because the rebuild reads every row anyway.
    if (change == Change::Reset) {
        owner.m_stale = true;
        return;
    }
    if (engine || owner.m_stale || !owner.m_list) return;
    if (change != Change::Edited && change != Change::Appended) return;
    // An edited or appended row is re-taken: it is dropped, then added back if it still qualifies.
    owner.m_list->PeekRecord(row, [this] { owner.Take(); });
}

void WaitingLegs::Watch::DataChanging(Change change, int row) {
    if (engine || owner.m_stale || !owner.m_list || change != Change::Deleted) return;
    // Runs before the delete, while the row can still be read, so its bookmark can be dropped.
    owner.m_list->PeekRecord(row, [this] { owner.Drop(owner.m_list->GetBookmark()); });
}

// Orders legs with a non-null OrderID first, by OrderID descending, then by bookmark descending.
// Example: OrderIDs 9, 4 and a null give the order 9, 4, null.
bool WaitingLegs::Before(const Leg& a, const Leg& b) {
    if (a.orderIDNull != b.orderIDNull) return b.orderIDNull;
    if (!a.orderIDNull && a.orderID != b.orderID) return a.orderID > b.orderID;
    return a.bookmark > b.bookmark;
}

// An unknown bookmark is ignored. Removal moves the last leg into the gap, so the legs of a table
// are kept in no particular order.
void WaitingLegs::Drop(Bookmark b) {
    const auto it = m_tableOf.find(b);
    if (it == m_tableOf.end()) return;
    std::vector<Leg>& legs = m_legs[it->second];
    for (size_t k = 0; k < legs.size(); ++k)
        if (legs[k].bookmark == b) {
            legs[k] = legs.back();
            legs.pop_back();
            break;
        }
    m_tableOf.erase(it);
}

void WaitingLegs::Take() {
    const Bookmark b = m_list->GetBookmark();
    // A leg leaving the waiting legs changes nothing for the others: it is only dropped.
    Drop(b);
    const Field& status = m_listLeg.Status();
    if (status.IsNull() || status.AsInteger() != stToOpen) return;
    const int t = m_listLeg.TableID().AsInteger();
    // A TableID outside 0 to kMaxTables-1 is not tracked at all.
    if (t < 0 || t >= kMaxTables) return;
    const Field& orderID = m_listLeg.OrderID();
    const bool idNull = orderID.IsNull();
    // A null OrderID is stored with orderIDNull set and a value of 0.0.
    m_legs[t].push_back({b, idNull, idNull ? 0.0 : orderID.Value().Raw()});
    m_tableOf.emplace(b, t);
    // Only the table that gained a leg is marked changed.
    m_changed[t] = true;
}

// Starts over from the engine cursor. Every table is marked changed so that readers re-read. If
// the engine cursor is inactive, no clone is made and the legs stay empty.
void WaitingLegs::Rebuild() {
    if (m_list) m_list->RemoveObserver(&m_listWatch);
    m_list.reset();
    m_listLeg = LegView();
    m_tableOf.clear();
    for (int t = 0; t < kMaxTables; ++t) {
        m_legs[t].clear();
        m_changed[t] = true;
    }
    m_stale = false;
    if (!m_engine.Active()) return;
    m_list = std::make_unique<ClientDataSet>("waitinglegs");
    m_list->CloneCursor(m_engine, true);
    m_listLeg.Bind(*m_list);
    // The filter limits the first walk to stToOpen rows. It is cleared before the observer is
    // added, so later edits are seen on every row.
    m_list->SetWalkFilter(LegColumnName(LegColumn::Status), {stToOpen});
    for (m_list->First(); !m_list->Eof(); m_list->Next()) Take();
    m_list->ClearWalkFilter();
    m_list->AddObserver(&m_listWatch);
}

void WaitingLegs::Bring() {
    if (m_stale) Rebuild();
}

// t must lie in 0 to kMaxTables-1, since there is no bounds check.
const std::vector<WaitingLegs::Leg>& WaitingLegs::Of(int t) {
    Bring();
    return m_legs[t];
}

// Reads and clears the flag. It gives true once after each change to table t, and true for every
// table after a rebuild.
bool WaitingLegs::TakeChanged(int t) {
    Bring();
    const bool changed = m_changed[t];
    m_changed[t] = false;
    return changed;
}

} // namespace quorvel
