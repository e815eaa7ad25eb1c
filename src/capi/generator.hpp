// Native generators.
//
// Operations that the module documents as generators (MapGisFile.getFeature,
// MapGrid.grid) return this object: it behaves as an interpreter generator
// (__iter__, __next__, send, throw, close, gi_running) while the work is done
// by a C++ body that produces one item per step.
//
//   class Body : public vz::py::GeneratorBody {
//       vz::py::Ref next() override;        // next item, or an empty Ref when done
//       void finish() noexcept override;    // release files etc.; runs exactly once
//   };
//   return vz::py::make_generator(std::make_unique<Body>(...), "getFeature", "MapGisFile.getFeature");
//
// finish() runs exactly once: when the body is exhausted, when next() throws,
// when the generator is closed or has an exception thrown into it, or when it is
// garbage-collected. Nothing runs before the first __next__/send(None), as with
// an interpreter generator whose body has not started.
#pragma once

#include <Python.h>

#include <memory>

#include "capi/ref.hpp"

namespace vz::py {

class GeneratorBody {
public:
    virtual ~GeneratorBody() = default;
    // The next item (a new reference), or an empty Ref without error when the
    // body is exhausted. Throws (PyErrorAlreadySet / vz::Failure) on failure.
    virtual Ref next() = 0;
    // Releases what the body holds open. Must not throw.
    virtual void finish() noexcept {}
    // Visits the interpreter objects the body holds (cyclic GC).
    virtual int traverse(visitproc, void*) { return 0; }
};

// Creates the generator type; called once from module initialisation.
void init_generator_type(PyObject* module);

// A new generator object running `body`. `name` and `qualname` are what the
// generator's __name__ and __qualname__ report.
PyObject* make_generator(std::unique_ptr<GeneratorBody> body, const char* name, const char* qualname);

}  // namespace vz::py
