// MapGisFile.saveAsGeoJson: the GeoJSON FeatureCollection streamed to a file,
// from the records (or through an overridden getFeature), with progress.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.hpp"

#include "mapgis/feature_json.hpp"
#include "mapgis/file_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// Buffered output file; what was written stays on disk when an export fails.
class OutFile {
public:
    OutFile(PyObject* name) : name_(Ref::borrow(name)) {
        f_ = std::fopen(fs_path(name).c_str(), "wb");
        if (!f_) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
            throw_error_set();
        }
    }
    ~OutFile() { close_quietly(); }
    std::string buf;
    void maybe_flush() {
        if (buf.size() >= (1u << 18)) flush();
    }
    void flush() {
        put_now(buf);
        buf.clear();
    }
    // Text made elsewhere, in file order after buf.
    void put(const std::string& text) {
        if (text.size() < (1u << 16)) {
            buf += text;
            maybe_flush();
            return;
        }
        flush();
        put_now(text);
    }
    void close() {
        flush();
        FILE* f = f_;
        f_ = nullptr;
        if (std::fclose(f) != 0) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.get());
            throw_error_set();
        }
    }
    void close_quietly() noexcept {
        if (!f_) return;
        if (!buf.empty()) (void)!std::fwrite(buf.data(), 1, buf.size(), f_);
        std::fclose(f_);
        f_ = nullptr;
    }

private:
    void put_now(const std::string& text) {
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f_) != text.size()) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.get());
            throw_error_set();
        }
    }

    Ref name_;
    FILE* f_ = nullptr;
};

class JsonTexts final : public vm::TextEncoder {
public:
    explicit JsonTexts(const TextDecoder& d) : d_(d) {}
    void append_text(std::string& out, const std::string& raw) override { d_.append_json(out, raw); }

private:
    const TextDecoder& d_;
};

// The texts a helper thread can write: those decoded without the interpreter.
// Any other text stops the helper's share at its feature.
class NativeJsonTexts final : public vm::TextEncoder {
public:
    struct NeedsInterpreter {};
    explicit NativeJsonTexts(const TextDecoder& d) : d_(d) {}
    void append_text(std::string& out, const std::string& raw) override {
        if (!d_.append_json_native(out, raw)) throw NeedsInterpreter{};
    }

private:
    const TextDecoder& d_;
};

std::size_t vertex_count(const vm::Feature& f, vm::FileKind kind) {
    switch (kind) {
        case vm::FileKind::Line: return f.line.size();
        case vm::FileKind::Point: return 1;
        case vm::FileKind::Polygon: break;
    }
    std::size_t n = 0;
    for (std::size_t k = 0; k < f.ring_count; ++k) n += f.rings[k].size();
    return n;
}

// The features of an export, written a batch at a time. Writing the numbers
// is most of an export's work: with a second processor, a helper thread
// writes the first part of each large batch while this thread writes the
// rest, then writes the previous batch to the file and reads the next one.
// Both threads write only texts that need no interpreter; from the first
// other text on, this thread writes the batch alone. The file gets the same
// bytes as from one thread, and a failing feature leaves those before it
// written.
class FeatureBatches {
public:
    FeatureBatches(OutFile& out, const vm::FeatureJsonContext& ctx, PyObject* self, const FeaturePass& pass)
        : out_(out), ctx_(ctx), self_(self), pass_(pass), use_helper_(vz::parallel::thread_count() > 1) {
        const TextDecoder* decoder = pass.text.get();
        native_ctx_ = ctx;
        if (decoder) {
            native_texts_.emplace(*decoder);
            native_ctx_.texts = &*native_texts_;
        }
    }

    // Room for the next feature; add() keeps it.
    vm::Feature& next_slot() {
        Batch& b = batches_[cur_];
        if (b.count == b.features.size()) b.features.emplace_back();
        return b.features[b.count];
    }
    void add() {
        Batch& b = batches_[cur_];
        b.vertices += vertex_count(b.features[b.count], ctx_.kind);
        ++b.count;
        if (b.count >= kMaxFeatures || b.vertices >= kMaxVertices) submit();
    }

    // Writes every feature kept so far. Nothing more is written once a
    // feature has failed: the file ends before it.
    void finish() {
        if (failed_) return;
        submit();
        failed_ = true;
        if (in_flight_) {
            in_flight_ = false;
            helper_.wait();
            write_shared(batches_[1 - cur_]);
        }
        failed_ = false;
    }

private:
    static constexpr std::size_t kMaxFeatures = 4096, kMaxVertices = 1u << 16, kMinSharedVertices = 1u << 13;
    using Clock = std::chrono::steady_clock;
    static double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

    struct Batch {
        std::vector<vm::Feature> features;
        std::size_t count = 0, vertices = 0;
        std::int64_t first_id = 0;
        // A shared batch: the helper's part [0, split) and this thread's
        // part, each written up to its stop.
        std::size_t split = 0, helper_stop = 0, own_stop = 0;
        std::string helper_text, own_text;
        double helper_busy = 0;  // seconds the helper worked on it
    };

    // Starts on the current batch: shared when large enough (then it is in
    // flight until the next submit or finish), else written at once.
    void submit() {
        Batch& b = batches_[cur_];
        if (b.count == 0 || failed_) return;
        failed_ = true;  // until this batch is under way
        Batch& previous = batches_[1 - cur_];
        if (in_flight_) {
            in_flight_ = false;
            const double own_busy = seconds_since(posted_);
            helper_.wait();
            balance(own_busy, previous.helper_busy);
        }
        b.first_id = next_id_;
        next_id_ += static_cast<std::int64_t>(b.count);
        bool shared = false;
        if (use_helper_ && b.vertices >= kMinSharedVertices) {
            // The helper takes the first share_ of the vertices; this thread
            // the rest, and it also reads the features and writes the file.
            const auto wanted = static_cast<std::size_t>(share_ * static_cast<double>(b.vertices));
            std::size_t split = 0, seen = 0;
            while (split < b.count && seen < wanted) seen += vertex_count(b.features[split++], ctx_.kind);
            b.split = split;
            posted_ = Clock::now();
            shared = helper_.post([this, &b] {
                const Clock::time_point start = Clock::now();
                b.helper_stop = put_native(b, b.helper_text, 0, b.split);
                b.helper_busy = seconds_since(start);
            });
            use_helper_ = shared;
        }
        if (previous.count) write_shared(previous);
        if (shared) {
            in_flight_ = true;
            b.own_stop = put_native(b, b.own_text, b.split, b.count);
            cur_ = 1 - cur_;
        } else {
            write_alone(b, 0);
        }
        failed_ = false;
    }

    // Moves the helper's share towards equal working times of the two
    // threads (the cost of a vertex, of reading and of writing depend on the
    // file and the machine). Where the split falls never changes the output.
    void balance(double own_busy, double helper_busy) {
        const double total = own_busy + helper_busy;
        if (!(total > 0)) return;
        share_ = std::clamp(share_ + 0.25 * (own_busy - helper_busy) / total, 0.1, 0.9);
    }

    void put_feature(std::string& text, const Batch& b, std::size_t k, const vm::FeatureJsonContext& ctx) const {
        const std::int64_t id = b.first_id + static_cast<std::int64_t>(k);
        if (id > 0) text += ',';
        vm::write_feature_json(text, b.features[k], id, ctx);
    }

    // Writes features [from, to) of b into text with interpreter-free texts;
    // returns where it stopped (to when all were written), text holding the
    // features before.
    std::size_t put_native(const Batch& b, std::string& text, std::size_t from, std::size_t to) const {
        text.clear();
        for (std::size_t k = from; k < to; ++k) {
            const std::size_t mark = text.size();
            try {
                put_feature(text, b, k, native_ctx_);
            } catch (const NativeJsonTexts::NeedsInterpreter&) {
                text.resize(mark);
                return k;
            }
        }
        return to;
    }

    // The finished parts of a shared batch, then what they left to this thread.
    void write_shared(Batch& b) {
        out_.put(b.helper_text);
        if (b.helper_stop < b.split) return write_alone(b, b.helper_stop);
        out_.put(b.own_text);
        write_alone(b, b.own_stop);
    }

    void write_alone(Batch& b, std::size_t from) {
        for (std::size_t k = from; k < b.count; ++k) {
            put_feature(out_.buf, b, k, ctx_);
            // Only texts written here go through the codec.
            report_text_loss(self_, pass_, b.features[k], b.first_id + static_cast<std::int64_t>(k));
            out_.maybe_flush();
        }
        b.count = 0;
        b.vertices = 0;
    }

    OutFile& out_;
    const vm::FeatureJsonContext& ctx_;
    PyObject* self_;
    const FeaturePass& pass_;
    vm::FeatureJsonContext native_ctx_;
    std::optional<NativeJsonTexts> native_texts_;
    bool use_helper_;
    Batch batches_[2];
    int cur_ = 0;             // the batch being read
    bool in_flight_ = false;  // the other batch is shared and not yet written
    bool failed_ = false;     // a feature failed to be written
    std::int64_t next_id_ = 0;
    double share_ = 0.6;       // of a shared batch's vertices, for the helper
    Clock::time_point posted_;  // when the batch in flight went to the helper
    // Last: its thread ends before what its tasks use goes.
    vz::parallel::Helper helper_;
};

}  // namespace

bool is_own_method(PyObject* self, const char* name, PyObject* owner) {
    Ref mine = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), name));
    Ref base = Ref::steal(PyObject_GetAttrString(owner, name));
    if (!mine || !base) {
        PyErr_Clear();
        return false;
    }
    // Instance attributes shadow methods too.
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    Ref d = Ref::steal(dict);
    if (d && PyDict_GetItemString(d.get(), name)) return false;
    if (!d) PyErr_Clear();
    return mine.get() == base.get();
}

namespace {

// `k, v = pair` with the interpreter's refusals: a mapping's items() may yield
// anything, not only the pairs a dictionary yields.
std::pair<Ref, Ref> unpack_pair(PyObject* pair) {
    if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2)
        return {Ref::borrow(PyTuple_GET_ITEM(pair, 0)), Ref::borrow(PyTuple_GET_ITEM(pair, 1))};
    Ref it = Ref::steal(PyObject_GetIter(pair));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(pair)->tp_iter && !PySequence_Check(pair)) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(pair)->tp_name);
        }
        throw_error_set();
    }
    Ref parts[2];
    for (int k = 0; k < 2; ++k) {
        parts[k] = Ref::steal(PyIter_Next(it.get()));
        if (!parts[k]) {
            if (PyErr_Occurred()) throw_error_set();
            raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", k);
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (!extra) {
        if (PyErr_Occurred()) throw_error_set();
        return {std::move(parts[0]), std::move(parts[1])};
    }
    if (PyList_CheckExact(pair) || PyTuple_CheckExact(pair) || PyDict_CheckExact(pair))
        raise_format(PyExc_ValueError, "too many values to unpack (expected 2, got %zd)",
                     PyDict_CheckExact(pair) ? PyDict_GET_SIZE(pair) : Py_SIZE(pair));
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
}

}  // namespace

// Publishes {"index": n, "count": count} under "progress" unless nobody listens.
void progress(PyObject* self, bool plain_publish, std::int64_t n, PyObject* count) {
    PyObject* const k_progress = interned<"progress">();
    PyObject* const k_index = interned<"index">();
    PyObject* const k_count = interned<"count">();
    PyObject* const k_subscribers = interned<"subscribers">();
    PyObject* const k_publish = interned<"publish">();
    if (plain_publish) {
        Ref table = Ref::steal(PyObject_GetAttr(self, k_subscribers));
        if (table && PyDict_CheckExact(table.get())) {
            int has = PyDict_Contains(table.get(), k_progress);
            if (has == 0) return;
            if (has < 0) throw_error_set();
        } else {
            PyErr_Clear();
        }
    }
    Dict msg;
    msg.set(k_index, new_int(n));
    msg.set(k_count, count);
    PyObject* call_args[] = {self, k_progress, msg.d.get()};
    Ref r = Ref::check(PyObject_VectorcallMethod(k_publish, call_args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

namespace {
struct SaveAsGeoJsonArgs {
    Arg fileName;
};
Declaration<SaveAsGeoJsonArgs> save_as_geojson_decl{
    "src.vuzoduvo.MapGisFile.saveAsGeoJson", Bound::Instance, {req("fileName", Check::Str)},
    "把全部要素写成一个 GeoJSON FeatureCollection 文件（UTF-8，一行）。\n\n"
    "fileName：输出文件路径（str），已存在则覆盖。逐个要素写出，内存占用不随要素数增长；\n"
    "每写一个要素以键 \"progress\" 发布 {\"index\": 序号, \"count\": 要素总数}。返回 None。"};
}  // namespace

PyObject* save_as_geojson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(save_as_geojson_decl.qualname(), [&]() -> PyObject* {
        auto a = save_as_geojson_decl.bind(args, nargs, kwnames);
        OutFile out(a.fileName.obj);
        out.buf += '{';
        Ref caps = Ref::check(PyObject_CallMethod(self, "getCapabilities", nullptr));
        // A georeferenced file writes ground metres: its bbox is the header's
        // rectangle on the ground, as a GeoJSON bbox is in the features' CRS.
        vm::PaperToGround to_ground;
        if (PyDict_Check(caps.get()) && georeference_transform(self, to_ground)) {
            Ref box = Ref::borrow(PyDict_GetItemString(caps.get(), "bbox"));
            Ref fast = box ? Ref::steal(PySequence_Fast(box.get(), "")) : Ref();
            if (!fast) PyErr_Clear();
            if (fast && PySequence_Fast_GET_SIZE(fast.get()) == 4) {
                std::array<double, 4> paper{};
                bool numbers = true;
                for (Py_ssize_t i = 0; i < 4 && numbers; ++i) {
                    PyObject* v = PySequence_Fast_GET_ITEM(fast.get(), i);
                    numbers = PyFloat_Check(v) || PyLong_Check(v);
                    if (numbers) paper[static_cast<std::size_t>(i)] = PyFloat_AsDouble(v);
                    if (numbers && PyErr_Occurred()) throw_error_set();
                }
                // An empty file's rectangle (all zeros) stays as it is.
                const bool empty = paper == std::array<double, 4>{};
                if (numbers && !empty) {
                    const std::array<double, 4> ground = vm::ground_box(to_ground, paper);
                    Ref list = Ref::check(PyList_New(4));
                    for (Py_ssize_t i = 0; i < 4; ++i)
                        PyList_SET_ITEM(list.get(), i, new_float(ground[static_cast<std::size_t>(i)]).release());
                    Ref copy = Ref::check(PyDict_Copy(caps.get()));
                    check(PyDict_SetItemString(copy.get(), "bbox", list.get()));
                    caps = std::move(copy);
                }
            }
        }
        std::string caps_text;
        append_json_value(caps_text, caps.get());
        if (caps_text.size() > 2 && caps_text.front() == '{' && caps_text.back() == '}') {
            out.buf.append(caps_text, 1, caps_text.size() - 2);
        } else {
            // Not an object: the pattern finds nothing, as the interpreter reports.
            static PyObject* re = std_module("re");
            Ref text = new_str(caps_text);
            Ref flags = get_attr(re, "M");
            Ref m = Ref::check(PyObject_CallMethod(re, "match", "sOO", "[\\s]*{([\\s\\S]+)}[\\s]*", text.get(), flags.get()));
            Ref g = Ref::check(PyObject_CallMethod(m.get(), "group", "i", 1));
            Py_ssize_t n;
            const char* s = PyUnicode_AsUTF8AndSize(g.get(), &n);
            if (!s) throw_error_set();
            out.buf.append(s, static_cast<std::size_t>(n));
        }
        out.buf += ",\"features\":[";

        // With the messenger's own publish, messages nobody receives are not built.
        Ref messenger = Ref::check(PyObject_GetAttrString(g_module, "Messenger"));
        bool plain_publish = is_own_method(self, "publish", messenger.get());
        std::int64_t n = 0;
        if (is_own_method(self, "getFeature", g_file_class)) {
            FeaturePass pass;
            pass.start(self);
            Ref count = pass.feature_count ? pass.feature_count.dup() : Ref::borrow(Py_None);
            vm::FeatureJsonContext ctx;
            if (!pass.empty) {
                ctx.kind = pass.kind;
                ctx.colors = &pass.colors;
                append_json_value(ctx.time_stamp, pass.time_stamp.get());
                std::vector<std::string> names;
                for (const auto& info : pass.fields) {
                    if (!PyUnicode_Check(info.name.get())) raise(PyExc_TypeError, "field names must be str");
                    Py_ssize_t len;
                    const char* s = PyUnicode_AsUTF8AndSize(info.name.get(), &len);
                    if (!s) throw_error_set();
                    names.emplace_back(s, static_cast<std::size_t>(len));
                }
                vm::plan_properties(names, ctx);
            }
            std::optional<JsonTexts> texts;
            if (pass.text) texts.emplace(*pass.text);
            ctx.texts = texts ? &*texts : nullptr;
            FeatureBatches batches(out, ctx, self, pass);
            try {
                for (;;) {
                    vm::Feature& f = batches.next_slot();
                    if (!pass.next(f)) break;
                    progress(self, plain_publish, n, count.get());
                    ++n;
                    batches.add();
                }
            } catch (const PyErrorAlreadySet&) {
                // The features before the failing one are written first, as
                // a feature-by-feature export leaves them (an error in one of
                // them is the one that counts).
                Ref failure = take_error();
                batches.finish();
                restore_error(std::move(failure));
                throw;
            }
            batches.finish();
            pass.close();
        } else {
            Ref features = Ref::check(PyObject_CallMethod(self, "getFeature", nullptr));
            Ref it = Ref::check(PyObject_GetIter(features.get()));
            Ref count = get_attr(self, "FeatureCount");
            PyObject* const k_properties = interned<"properties">();
            PyObject* const k_value = interned<"value">();
            for (;;) {
                Ref feat = Ref::steal(PyIter_Next(it.get()));
                if (!feat) {
                    if (PyErr_Occurred()) throw_error_set();
                    break;
                }
                progress(self, plain_publish, n, count.get());
                ++n;
                if (n > 1) out.buf += ',';
                Ref props = item(feat.get(), k_properties);
                Dict flat;
                Ref items = Ref::check(PyMapping_Items(props.get()));
                for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.get()); ++k) {
                    auto [name, value] = unpack_pair(PyList_GET_ITEM(items.get(), k));
                    flat.set(name.get(), item(value.get(), k_value));
                }
                check(PyObject_SetItem(feat.get(), k_properties, flat.d.get()));
                append_json_value(out.buf, feat.get());
                out.maybe_flush();
            }
        }
        out.buf += "]}";
        out.close();
        Py_RETURN_NONE;
    });
}

PyMethodDef save_as_geojson_method() { return method(save_as_geojson_decl, save_as_geojson); }

}  // namespace vz::py::mapgis
