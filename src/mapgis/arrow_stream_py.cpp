// MapGisFile.__arrow_c_stream__: the features as an Arrow C stream in a
// PyCapsule (the Arrow PyCapsule interface), read by pyarrow, geopandas,
// DuckDB and Polars without copies and without any of them installed here.
//
// The stream is driven by its consumer, often from a thread that does not
// hold the interpreter (pyarrow reads with it released, DuckDB from its own
// worker threads): get_next takes the interpreter for the block it reads
// (the feature pass decodes texts through the reader's codec), and the
// release callback takes it to drop the pass's objects. The arrays hold no
// interpreter object: their release callbacks run anywhere. No C++
// exception and no interpreter error crosses the C interface; a failure is
// an error code and a message naming the file and the record.
#include <cerrno>
#include <string>

#include "arrow/c_data.hpp"
#include "mapgis/feature_arrow.hpp"
#include "mapgis/file_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// A record batch holds this many features, or fewer once its columns reach
// the byte bound (long lines): memory follows the batch, not the file.
constexpr std::int64_t kBatchRows = 65536;
constexpr std::size_t kBatchBytes = std::size_t{64} << 20;

class DecodedTexts final : public vm::Utf8Texts {
public:
    explicit DecodedTexts(const TextDecoder& d) : d_(d) {}
    void append_utf8(std::string& out, const std::string& raw) override { d_.append_utf8(out, raw); }

private:
    const TextDecoder& d_;
};

struct StreamState {
    FeaturePass pass;
    std::unique_ptr<vm::ArrowFeatures> features;
    std::unique_ptr<DecodedTexts> texts;
    vm::Feature feature;
    std::int64_t id = 0;
    bool done = false;
    int error_code = 0;
    std::string error;
};

StreamState* state_of(ArrowArrayStream* s) { return static_cast<StreamState*>(s->private_data); }

// The text of the interpreter error in flight ("module.TypeName: message"), cleared.
std::string take_error_text() {
    Ref exc = take_error();
    if (!exc) return "unknown error";
    std::string text = "error";
    if (Ref type_name = Ref::steal(PyType_GetFullyQualifiedName(Py_TYPE(exc.get())))) {
        Py_ssize_t n;
        if (const char* u = PyUnicode_AsUTF8AndSize(type_name.get(), &n)) text.assign(u, static_cast<std::size_t>(n));
        else PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    Ref message = Ref::steal(PyObject_Str(exc.get()));
    if (message) {
        Py_ssize_t n;
        if (const char* u = PyUnicode_AsUTF8AndSize(message.get(), &n)) {
            if (n) text += ": " + std::string(u, static_cast<std::size_t>(n));
        } else {
            PyErr_Clear();
        }
    } else {
        PyErr_Clear();
    }
    return text;
}

// "<file>: record <n>: <error>", the record being the slot the pass was reading.
void record_failure(StreamState& st, int code, const std::string& what) noexcept {
    try {
        std::string where;
        if (st.pass.path) {
            Ref s = Ref::steal(PyObject_Str(st.pass.path.get()));
            Py_ssize_t n;
            const char* u = s ? PyUnicode_AsUTF8AndSize(s.get(), &n) : nullptr;
            if (u) where.assign(u, static_cast<std::size_t>(n));
            else PyErr_Clear();
        }
        if (st.pass.cursor) where += ": record " + std::to_string(st.pass.cursor->slots_taken());
        st.error = where + ": " + what;
    } catch (...) {
        st.error = "reading the MapGIS file failed";
    }
    st.error_code = code;
    st.pass.close();
}

// One block of features into `out`; the end of the stream is a released array.
void read_batch(StreamState& st, ArrowArray* out) {
    vm::ArrowFeatures& features = *st.features;
    while (!st.done && features.rows() < kBatchRows && features.bytes() < kBatchBytes) {
        if (!st.pass.next(st.feature)) {
            st.done = true;
            st.pass.close();
            break;
        }
        features.add(st.feature, st.id++, &st.pass.colors, *st.texts);
    }
    if (features.rows() == 0) {
        out->release = nullptr;
        return;
    }
    features.finish(out);
}

int get_next(ArrowArrayStream* s, ArrowArray* out) noexcept {
    StreamState& st = *state_of(s);
    if (st.error_code) return st.error_code;
    if (st.done && st.features->rows() == 0) {
        out->release = nullptr;
        return 0;
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    int rc = 0;
    try {
        read_batch(st, out);
    } catch (const PyErrorAlreadySet&) {
        record_failure(st, EIO, take_error_text());
    } catch (const vz::Failure& e) {
        record_failure(st, EINVAL, e.what());
    } catch (const std::bad_alloc&) {
        record_failure(st, ENOMEM, "out of memory");
    } catch (...) {
        record_failure(st, EIO, "unexpected failure");
    }
    rc = st.error_code;
    if (rc) {
        // The rows of the failed block are not handed out.
        try {
            ArrowArray partial;
            st.features->finish(&partial);
            partial.release(&partial);
        } catch (...) {
        }
    }
    PyGILState_Release(gil);
    return rc;
}

int get_schema(ArrowArrayStream* s, ArrowSchema* out) noexcept {
    StreamState& st = *state_of(s);
    try {
        st.features->schema(out);
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

const char* get_last_error(ArrowArrayStream* s) noexcept {
    StreamState& st = *state_of(s);
    return st.error_code ? st.error.c_str() : nullptr;
}

void release_stream(ArrowArrayStream* s) noexcept {
    if (!s->release) return;
    auto* st = state_of(s);
    // PyGILState_Ensure also serves a thread that holds the interpreter
    // already; PyGILState_Check cannot tell (it answers yes for every thread
    // once a subinterpreter has been created).
    if (Py_IsInitialized() && !Py_IsFinalizing()) {
        PyGILState_STATE gil = PyGILState_Ensure();
        delete st;
        PyGILState_Release(gil);
    }
    // Otherwise the interpreter is gone or going, and its objects with it:
    // the state is left as it is.
    s->release = nullptr;
    s->private_data = nullptr;
}

// The capsule owns the stream structure; a stream nobody imported is released here.
void capsule_destructor(PyObject* capsule) noexcept {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (!stream) {
        PyErr_WriteUnraisable(capsule);
        return;
    }
    if (stream->release) stream->release(stream);
    delete stream;
}

struct ArrowStreamArgs {
    Arg requested_schema;
};
Declaration<ArrowStreamArgs> arrow_c_stream_decl{
    "src.vuzoduvo.MapGisFile.__arrow_c_stream__", Bound::Instance,
    {opt("requested_schema", Check::Any)},
    "把全部要素作为 Arrow C 流（PyCapsule \"arrow_array_stream\"）交给 pyarrow、geopandas、DuckDB、Polars。\n\n"
    "每个记录批最多 65536 个要素（长线要素时按字节数提前截断），内存随批次而不随文件增长。\n"
    "列：fid（int64，即 getFeature 的 id）、属性字段（类型同 GeoPackage 导出：byte/int 为 int16，\n"
    "long 为 int32，float/double 为 float64，日期为 date32，时间为文本，bool、字符串）、\n"
    "解析后的样式成员（颜色为 #RRGGBB），最后是 geometry：GeoArrow WKB 扩展列（geoarrow.wkb），\n"
    "坐标乘以 getCrs() 的 unitFactor，扩展元数据带 CRS（EPSG 代码或 WKT2），自由坐标不带 CRS。\n"
    "requested_schema 不被使用（按 PyCapsule 接口的约定返回本身的模式）。\n"
    "读取中的错误由流的 get_next 报告，消息含文件名与记录号（pyarrow 将其作为异常抛出）。"};

}  // namespace

PyObject* arrow_c_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(arrow_c_stream_decl.qualname(), [&]() -> PyObject* {
        arrow_c_stream_decl.bind(args, nargs, kwnames);
        auto st = std::make_unique<StreamState>();
        st->pass.start(self, true);
        if (!st->pass.laid_out) raise(PyExc_ValueError, "the file has no readable feature layout");
        ExportCrs crs = export_crs(self);
        vm::ArrowCrs label;
        label.epsg = crs.epsg;
        label.wkt = crs.wkt;
        std::vector<vm::FieldColumn> fields;
        for (std::size_t k = 0; k < st->pass.fields.size(); ++k)
            fields.push_back({utf8_of(st->pass.fields[k].name.get(), "field names"), st->pass.layouts[k]});
        st->features = std::make_unique<vm::ArrowFeatures>(st->pass.kind, fields, crs.factor, label);
        st->texts = std::make_unique<DecodedTexts>(*st->pass.text);
        st->done = st->pass.empty;
        if (st->done) st->pass.close();

        auto stream = std::make_unique<ArrowArrayStream>();
        stream->get_schema = get_schema;
        stream->get_next = get_next;
        stream->get_last_error = get_last_error;
        stream->release = release_stream;
        stream->private_data = st.get();
        PyObject* capsule = PyCapsule_New(stream.get(), "arrow_array_stream", capsule_destructor);
        if (!capsule) throw_error_set();
        st.release();
        stream.release();
        return capsule;
    });
}

PyMethodDef arrow_c_stream_method() { return method(arrow_c_stream_decl, arrow_c_stream); }

}  // namespace vz::py::mapgis
