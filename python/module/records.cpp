// The collision mesh class, the enumerations, the description records and the solver parameters.

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "python/module/zelkmodule.h"

namespace Tavrin::Zelk {

// The triangle indices are written as one flat run with no grouping per face, so a single triangle
// may read faces: [0, 1, 2]. An empty mesh gives [vertices: [], faces: []]. ParticleText embeds
// this text too.
std::string MeshText(const PolygonMeshHandle& mesh)
{
    const std::vector<Zelk_Vector3> vertices = mesh.GetVertices();
    const std::vector<int32_t> indices = mesh.GetTriangles();
    std::ostringstream text;
    // The classic locale keeps the text the same whatever global locale the host process has set.
    // Without it an index such as 1234 could come out as 1,234, or a fraction with a decimal
    // comma.
    text.imbue(std::locale::classic());
    text << "[vertices: [";
    for (size_t i = 0; i < vertices.size(); ++i)
        text << (i ? ", " : "") << JoinedText(vertices[i].data(), 3);
    text << "], faces: [";
    for (size_t i = 0; i < indices.size(); ++i)
        text << (i ? ", " : "") << indices[i];
    text << "]]";
    return text.str();
}

namespace records_detail {

// A number fills all three components; anything else converts as a Vector3 argument does.
Vector3 VectorOrNumber(const py::object& value)
{
    // Subclasses of float pass this check too. 2.5 becomes {2.5, 2.5, 2.5}.
    if (PyFloat_Check(value.ptr())) {
        const float number = value.cast<float>();
        return Vector3{{number, number, number}};
    }
    // A Python bool is a subclass of int, so True lands here and gives {1, 1, 1}. An integer
    // outside the int32_t range makes the cast throw.
    if (PyLong_Check(value.ptr())) {
        const float number = static_cast<float>(value.cast<int32_t>());
        return Vector3{{number, number, number}};
    }
    return CastVector(value);
}

Zelk_PolygonMesh* MeshOf(const py::object& mesh)
{
    // The pointer is borrowed: nothing here extends the life of the mesh, so the callers pair this
    // with keep_alive on the Python object. None maps to null, and an object that is not a
    // PolygonMesh makes the cast throw.
    return mesh.is_none() ? nullptr : mesh.cast<const PolygonMeshHandle&>().Get();
}

// The record names a mesh only by its handle; the wrapper made here borrows it.
py::object MeshObject(Zelk_PolygonMesh* mesh)
{
    // Null means that the record has no mesh, and it reads back as None, the reverse of MeshOf.
    if (!mesh)
        return py::none();
    // Every read builds a new wrapper, so two reads of polygonMesh name the same library mesh but
    // are different Python objects, and comparing them with "is" gives False.
    return py::cast(PolygonMeshHandle(mesh));
}

// Meant for reading, not for parsing back: floats written directly get the stream's default six
// significant digits, so a mass of 1234567 shows as 1.23457e+06. The type appears as its integer
// value, and inertiaMoment is not included.
std::string ParticleText(const Zelk_ParticleDescription& d)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << '[' << d.id << ", x:" << JoinedText(d.x.data(), 3) << ", v:" << JoinedText(d.v.data(), 3)
         << ", mass:" << d.mass << ", type:" << static_cast<int32_t>(d.type) << ", radius:" << BareText(d.radius.data(), 3)
         << ", collisionGroup:" << d.collisionGroup << ", frictionCoefficient:" << d.frictionCoefficient
         << ", restitutionCoefficient:" << d.restitutionCoefficient << ", polygonMesh:";
    // MeshText takes a handle, so a temporary one is put round the raw pointer. The whole mesh is
    // written out, which makes the text long for a large mesh.
    if (d.polygonMesh)
        text << MeshText(PolygonMeshHandle(d.polygonMesh));
    else
        text << "None";
    // The real part is written first, while Quaternion itself is filled in x, y, z, w order. The
    // identity {0, 0, 0, 1} therefore goes out as 1, 0, 0, 0.
    const float rotation[4] = {d.rotation.w, d.rotation.x, d.rotation.y, d.rotation.z};
    text << ", rotation:" << JoinedText(rotation, 4) << ", angularVelocity:" << JoinedText(d.angularVelocity.data(), 3)
         << ']';
    return text.str();
}

// Follows the conventions of ParticleText: classic locale, and the type as an integer rather than
// by its name. Keep the two alike when adding a field.
std::string ConstraintText(const Zelk_ConstraintDescription& d)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << '[' << d.id << ", type:" << static_cast<int32_t>(d.type) << ", particleIds:" << IdsText(d.particleIds)
         << ", stiffness:" << BareText(d.stiffness.data(), 3) << ", radius:" << d.radius
         << ", collisionGroup:" << d.collisionGroup << ", frictionCoefficient:" << d.frictionCoefficient
         << ", restitutionCoefficient:" << d.restitutionCoefficient << ']';
    return text.str();
}

// The text lists hasOpenCL as 1 or 0. Its field names are typed by hand, so a parameter added to
// the bindings has to be added here as well to show up.
std::string ParametersText(const Zelk_SolverParams& p)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "[ positionIterCount:" << p.positionIterCount << ", velocityIterCount:" << p.velocityIterCount
         << ", contactIterCount:" << p.contactIterCount << ", maxSpeed:" << p.maxSpeed << ", minSpeed:" << p.minSpeed
         << ", collisionTolerance:" << p.collisionTolerance
         << ", contactStiffnessParticleRigidBody:" << p.contactStiffnessParticleRigidBody
         << ", contactStiffnessRigidBody:" << p.contactStiffnessRigidBody << ", hasOpenCL:" << (p.hasOpenCL ? 1 : 0)
         << ", pbdParticleFrictionCoefficient:" << p.pbdParticleFrictionCoefficient
         << ", pbdParticleRestitutionCoefficient:" << p.pbdParticleRestitutionCoefficient << " ]";
    return text.str();
}

// The text "{}.{}" of the first member with the value, or "{}.???".
template <class Enum>
void NameValues(py::enum_<Enum>& enumeration, const char* name)
{
    // The lambda outlives this call and captures only the pointer, so name must point to storage
    // that lasts as long as the module. The callers pass string literals, which do.
    auto text = [name](const py::object& value) {
        const int64_t number = py::int_(value).cast<int64_t>();
        // pybind11 keeps the members of an enum_ in this dict, which maps each name to a tuple
        // with the value as its first element. It is read on each call, so it does not matter
        // whether members are added before or after NameValues.
        const py::dict members = value.get_type().attr("__entries");
        for (const auto& [key, entry] : members)
            if (py::int_(py::reinterpret_borrow<py::tuple>(entry)[0]).cast<int64_t>() == number)
                return std::string(name) + "." + py::str(key).template cast<std::string>();
        return std::string(name) + ".???";
    };
    // Replaced, not added as an overload: pybind11's own form would be tried first.
    enumeration.attr("__repr__") = py::cpp_function(text, py::name("__repr__"), py::is_method(enumeration));
    // The same function serves both hooks, so print() and the interactive prompt show the same
    // text.
    enumeration.attr("__str__") = py::cpp_function(text, py::name("__str__"), py::is_method(enumeration));
}

// Lets scripts combine flags while the result keeps the enumeration type, so it can be passed
// straight to a method that takes these flags; a plain integer would not convert to it. With
// is_operator, an operand of another type gives NotImplemented, and Python raises its usual
// TypeError.
template <class Enum>
void AddOr(py::enum_<Enum>& enumeration)
{
    enumeration.def(
        "__or__", [](Enum a, Enum b) { return static_cast<Enum>(static_cast<int32_t>(a) | static_cast<int32_t>(b)); },
        py::is_operator());
}

// The explicit Field& return type matters, since a lambda returning by value would hand Python a
// copy. reference_internal makes the result point into the record and keeps the record alive as
// long as the view exists. A view that a script holds therefore shows later assignments to that
// field.
template <class Record, class Field>
auto FieldView(Field Record::*field)
{
    return py::cpp_function([field](Record& record) -> Field& { return record.*field; },
                            py::return_value_policy::reference_internal);
}

// The class properties of a record read as views into it; assigning copies the value in.
template <class Record, class Field>
void ViewProperty(py::class_<Record>& cls, const char* name, Field Record::*field)
{
    // The setter writes into the existing field rather than rebinding it, so views taken earlier
    // stay valid and see the new value. The object that was assigned stays separate: changing it
    // afterwards does not alter the record.
    cls.def_property(name, FieldView(field), [field](Record& record, const Field& value) { record.*field = value; });
}

void RegisterPolygonMesh(py::module_& m)
{
    py::class_<PolygonMeshHandle>(m, "PolygonMesh")
        .def(py::init<>())
        .def("SetVertices",
             [](const PolygonMeshHandle& mesh, const SequenceOf<Vector3>& vertices) {
                 // The count is in vertices, not floats, and the pointer refers to the converted
                 // argument, which lasts only for this call.
                 mesh.SetVertices(vertices.items.data(), static_cast<int32_t>(vertices.items.size()));
             })
        .def("SetTriangles",
             [](const PolygonMeshHandle& mesh, const SequenceOf<int32_t>& indices) {
                 // The library is given the number of triangles, so the index count is divided by
                 // three: 12 indices are passed as 4 triangles. The division rounds down, so the
                 // count covers whole triangles only.
                 Checked(LibraryInstance.Zelk_Mesh_SetTriangles)(mesh.Get(), static_cast<int32_t>(indices.items.size() / 3),
                                                        indices.items.data());
             })
        .def("GetVertices",
             [](const PolygonMeshHandle& mesh) {
                 // The list holds copies of the vertices. Changing it or its elements does not
                 // affect the mesh until SetVertices is called with the result.
                 py::list vertices;
                 for (const Zelk_Vector3& vertex : mesh.GetVertices())
                     vertices.append(py::cast(vertex));
                 return vertices;
             })
        .def("GetTriangles",
             [](const PolygonMeshHandle& mesh) {
                 // Indices come back flat, in the same form that SetTriangles accepts, so the list
                 // can be passed back to it.
                 py::list indices;
                 for (int32_t index : mesh.GetTriangles())
                     indices.append(index);
                 return indices;
             })
        .def("GetVertexCount", &PolygonMeshHandle::GetVertexCount)
        .def("GetFaceCount", &PolygonMeshHandle::GetFaceCount)
        .def("__str__", &MeshText)
        .def("__repr__", &MeshText);
}

void RegisterParticles(py::module_& m)
{
    // This enumeration has to be registered before the description's constructors are defined,
    // because their default for type is converted to a Python object at that moment and needs the
    // Python class to exist.
    py::enum_<Zelk_ParticleType> type(m, "ParticleType");
    type.value("PBD_Particle", ParticleType_PBD_Particle)
        .value("CollisionSphere", ParticleType_CollisionSphere)
        .value("CollisionMesh", ParticleType_CollisionMesh)
        .value("CollisionPlane", ParticleType_CollisionPlane)
        .value("PBD_Elaston", ParticleType_PBD_Elaston)
        .value("PBD_ElastonEllipsoid", ParticleType_PBD_ElastonEllipsoid);
    NameValues(type, "ParticleType");

    py::class_<Zelk_ParticleDescription> description(m, "ParticleDescription");
    // The description holds a reference to its mesh's Python object (argument 14 counts self), so a
    // mesh it names is not deleted under it.
    description.def(
        py::init([](uint32_t id, const Vector3& x, const Vector3& v, float mass, Zelk_ParticleType type,
                    const py::object& radius, uint32_t collisionGroup, float friction, float restitution,
                    const Quaternion& rotation, const Vector3& angularVelocity, const Vector3& inertia,
                    const py::object& polygonMesh) {
            // The braces zero the whole record first, so a field that is not assigned below still
            // has a defined value.
            Zelk_ParticleDescription d{};
            d.id = id;
            d.x = x;
            d.v = v;
            d.mass = mass;
            d.type = type;
            // radius arrives as a plain object so that a script may give a number or a vector: 0.5
            // fills the three components, while a vector sets each one separately.
            d.radius = VectorOrNumber(radius);
            d.collisionGroup = collisionGroup;
            d.frictionCoefficient = friction;
            d.restitutionCoefficient = restitution;
            d.rotation = rotation;
            d.angularVelocity = angularVelocity;
            // The argument is called inertia but the field and the property are inertiaMoment, so
            // scripts use one name when constructing and the other when reading or assigning.
            d.inertiaMoment = inertia;
            // Only the raw handle is stored. The keep_alive on this constructor ties the mesh
            // object to the new description; with None there is nothing to hold.
            d.polygonMesh = MeshOf(polygonMesh);
            return d;
        }),
        DescriptionDoc, py::arg("id") = 0, py::arg("x") = Vector3{}, py::arg("v") = Vector3{}, py::arg("mass") = 1.0f,
        py::arg("type") = ParticleType_PBD_Particle, py::arg("radius") = py::float_(0.0),
        py::arg("collisionGroup") = 0, py::arg("frictionCoefficient") = 0.0f,
        py::arg("restitutionCoefficient") = 1.0f, py::arg("rotation") = Quaternion{0, 0, 0, 1},
        py::arg("angularVelocity") = Vector3{}, py::arg("inertia") = Vector3{{1, 1, 1}},
        py::arg("polygonMesh") = py::none(), py::keep_alive<1, 14>());
    // The same constructor with the rotation split into a real part and an imaginary vector. That
    // adds one argument, so polygonMesh is argument 15 instead of 14 in keep_alive; the number
    // must move whenever an argument is added or removed before it. Calls that fit both forms use
    // the earlier one.
    description.def(
        py::init([](uint32_t id, const Vector3& x, const Vector3& v, float mass, Zelk_ParticleType type,
                    const py::object& radius, uint32_t collisionGroup, float friction, float restitution, float real,
                    const Vector3& imag, const Vector3& angularVelocity, const Vector3& inertia,
                    const py::object& polygonMesh) {
            Zelk_ParticleDescription d{};
            d.id = id;
            d.x = x;
            d.v = v;
            d.mass = mass;
            d.type = type;
            d.radius = VectorOrNumber(radius);
            d.collisionGroup = collisionGroup;
            d.frictionCoefficient = friction;
            d.restitutionCoefficient = restitution;
            // The real part goes last in Quaternion. The defaults, real 1 and imaginary 0, give
            // {0, 0, 0, 1}, the same identity that the other constructor has as its default.
            d.rotation = Quaternion{imag[0], imag[1], imag[2], real};
            d.angularVelocity = angularVelocity;
            d.inertiaMoment = inertia;
            d.polygonMesh = MeshOf(polygonMesh);
            return d;
        }),
        "Deprecated, will be removed", py::arg("id") = 0, py::arg("x") = Vector3{}, py::arg("v") = Vector3{},
        py::arg("mass") = 1.0f, py::arg("type") = ParticleType_PBD_Particle, py::arg("radius") = py::float_(0.0),
        py::arg("collisionGroup") = 0, py::arg("frictionCoefficient") = 0.0f,
        py::arg("restitutionCoefficient") = 1.0f, py::arg("rotationQReal") = 1.0f,
        py::arg("rotationQImag") = Vector3{}, py::arg("angularVelocity") = Vector3{},
        py::arg("inertia") = Vector3{{1, 1, 1}}, py::arg("polygonMesh") = py::none(), py::keep_alive<1, 15>());
    // Plain numbers use def_readwrite, which gives Python an ordinary number, while fields of
    // class or enumeration type go through ViewProperty. A value read from type is thus a view
    // too, and changes when the record's type is assigned.
    description.def_readwrite("id", &Zelk_ParticleDescription::id);
    ViewProperty(description, "x", &Zelk_ParticleDescription::x);
    ViewProperty(description, "v", &Zelk_ParticleDescription::v);
    description.def_readwrite("mass", &Zelk_ParticleDescription::mass);
    ViewProperty(description, "type", &Zelk_ParticleDescription::type);
    description.def_readwrite("collisionGroup", &Zelk_ParticleDescription::collisionGroup);
    ViewProperty(description, "radius", &Zelk_ParticleDescription::radius);
    description.def_readwrite("frictionCoefficient", &Zelk_ParticleDescription::frictionCoefficient);
    description.def_readwrite("restitutionCoefficient", &Zelk_ParticleDescription::restitutionCoefficient);
    ViewProperty(description, "rotation", &Zelk_ParticleDescription::rotation);
    ViewProperty(description, "angularVelocity", &Zelk_ParticleDescription::angularVelocity);
    ViewProperty(description, "inertiaMoment", &Zelk_ParticleDescription::inertiaMoment);
    // The setter needs its own keep_alive, since it stores a raw handle just as the constructors
    // do. The policy is attached through cpp_function because def_property would not apply it to
    // the call. A mesh that is replaced stays referenced until the description itself is
    // destroyed.
    description.def_property(
        "polygonMesh", [](const Zelk_ParticleDescription& d) { return MeshObject(d.polygonMesh); },
        py::cpp_function([](Zelk_ParticleDescription& d, const py::object& mesh) { d.polygonMesh = MeshOf(mesh); },
                         py::keep_alive<1, 2>()));
    description.def("__str__", &ParticleText).def("__repr__", &ParticleText);

    py::enum_<Zelk_ParticleInformation> information(m, "ParticleInformation");
    // None is a keyword in Python 3, so scripts reach that member with
    // getattr(ParticleInformation, "None") rather than with a dot.
    information.value("None", ParticleInformation_None)
        .value("Id", ParticleInformation_Id)
        .value("Position", ParticleInformation_Position)
        .value("Velocity", ParticleInformation_Velocity)
        .value("Mass", ParticleInformation_Mass)
        .value("Type", ParticleInformation_Type)
        .value("CollisionGroup", ParticleInformation_CollisionGroup)
        .value("Radius", ParticleInformation_Radius)
        .value("FrictionCoefficient", ParticleInformation_FrictionCoefficient)
        .value("RestitutionCoefficient", ParticleInformation_RestitutionCoefficient)
        .value("PolygonMesh", ParticleInformation_PolygonMesh)
        .value("Rotation", ParticleInformation_Rotation)
        .value("AngularVelocity", ParticleInformation_AngularVelocity)
        .value("InertiaMoment", ParticleInformation_InertiaMoment)
        .value("All", ParticleInformation_All);
    NameValues(information, "ParticleInformation");
    // These values are flags, so they get the OR operator; ParticleType names a single kind and
    // does not.
    AddOr(information);
}

void RegisterConstraints(py::module_& m)
{
    // Registered ahead of the description for the same reason as ParticleType: the constructor's
    // default type is converted while it is being defined.
    py::enum_<Zelk_ConstraintType> type(m, "ConstraintType");
    type.value("PBD_Distance", ConstraintType_PBD_Distance)
        .value("PBD_Bending", ConstraintType_PBD_Bending)
        .value("ColliderCapsule", ConstraintType_ColliderCapsule)
        .value("PBD_StretchShear", ConstraintType_PBD_StretchShear)
        .value("PBD_BendTwist", ConstraintType_PBD_BendTwist)
        .value("XPBD_Distance", ConstraintType_XPBD_Distance)
        .value("XPBD_Bending", ConstraintType_XPBD_Bending)
        .value("XPBD_StretchShear", ConstraintType_XPBD_StretchShear)
        .value("XPBD_BendTwist", ConstraintType_XPBD_BendTwist)
        .value("XPBD_DistanceX", ConstraintType_XPBD_DistanceX)
        .value("PBD_ElastonStretchShear", ConstraintType_PBD_ElastonStretchShear)
        .value("PBD_ElastonBendTwist", ConstraintType_PBD_ElastonBendTwist)
        .value("XPBD_ElastonStretchShear", ConstraintType_XPBD_ElastonStretchShear)
        .value("XPBD_ElastonBendTwist", ConstraintType_XPBD_ElastonBendTwist)
        .value("PBD_ElastonCosserat", ConstraintType_PBD_ElastonCosserat)
        .value("PBD_ShapeMatching", ConstraintType_PBD_ShapeMatching)
        .value("PBD_ElastonShapeMatching", ConstraintType_PBD_ElastonShapeMatching)
        .value("PBD_ElastonStretchShear2", ConstraintType_PBD_ElastonStretchShear2);
    NameValues(type, "ConstraintType");

    py::class_<Zelk_ConstraintDescription> description(m, "ConstraintDescription");
    // The record stores no pointer to a Python-owned object, so unlike the particle description it
    // needs no keep_alive.
    description.def(py::init([](uint32_t id, Zelk_ConstraintType type, const IdArray& particleIds,
                                const py::object& stiffness, uint32_t collisionGroup, float radius, float friction,
                                float restitution) {
                        Zelk_ConstraintDescription d{};
                        d.id = id;
                        d.type = type;
                        d.particleIds = particleIds;
                        // A single number gives equal stiffness in the three components: the
                        // default 1.0 is stored as {1, 1, 1}.
                        d.stiffness = VectorOrNumber(stiffness);
                        d.collisionGroup = collisionGroup;
                        d.radius = radius;
                        d.frictionCoefficient = friction;
                        d.restitutionCoefficient = restitution;
                        return d;
                    }),
                    DescriptionDoc, py::arg("id") = 0, py::arg("type") = ConstraintType_PBD_Distance,
                    py::arg("particleIds") = IdArray{}, py::arg("stiffness") = py::float_(1.0),
                    py::arg("collisionGroup") = 0, py::arg("radius") = 0.0f, py::arg("frictionCoefficient") = 0.0f,
                    py::arg("restitutionCoefficient") = 1.0f);
    description.def_readwrite("id", &Zelk_ConstraintDescription::id);
    ViewProperty(description, "type", &Zelk_ConstraintDescription::type);
    // Read as a view, like the other class fields; assigning a whole IdArray copies it into the
    // record.
    ViewProperty(description, "particleIds", &Zelk_ConstraintDescription::particleIds);
    ViewProperty(description, "stiffness", &Zelk_ConstraintDescription::stiffness);
    description.def_readwrite("collisionGroup", &Zelk_ConstraintDescription::collisionGroup);
    description.def_readwrite("radius", &Zelk_ConstraintDescription::radius);
    description.def_readwrite("frictionCoefficient", &Zelk_ConstraintDescription::frictionCoefficient);
    description.def_readwrite("restitutionCoefficient", &Zelk_ConstraintDescription::restitutionCoefficient);
    description.def("__str__", &ConstraintText).def("__repr__", &ConstraintText);

    // Flags that choose which constraint fields a call deals with, combined with OR as for
    // particles. UpdateObjectsFromCapture uses All as its default.
    py::enum_<Zelk_ConstraintInformation> information(m, "ConstraintInformation");
    information.value("None", ConstraintInformation_None)
        .value("Id", ConstraintInformation_Id)
        .value("Type", ConstraintInformation_Type)
        .value("ParticleIds", ConstraintInformation_ParticleIds)
        .value("Stiffness", ConstraintInformation_Stiffness)
        .value("CollisionGroup", ConstraintInformation_CollisionGroup)
        .value("Radius", ConstraintInformation_Radius)
        .value("FrictionCoefficient", ConstraintInformation_FrictionCoefficient)
        .value("RestitutionCoefficient", ConstraintInformation_RestitutionCoefficient)
        .value("All", ConstraintInformation_All);
    NameValues(information, "ConstraintInformation");
    AddOr(information);
}

void RegisterParameters(py::module_& m)
{
    // hasOpenCL is read-only to scripts, while the other parameters can be assigned. No
    // constructor is bound, so a script cannot create a SolverParams by calling the class and has
    // to get one from another binding.
    py::class_<Zelk_SolverParams>(m, "SolverParams")
        .def_readwrite("positionIterCount", &Zelk_SolverParams::positionIterCount)
        .def_readwrite("velocityIterCount", &Zelk_SolverParams::velocityIterCount)
        .def_readwrite("contactIterCount", &Zelk_SolverParams::contactIterCount)
        .def_readwrite("maxSpeed", &Zelk_SolverParams::maxSpeed)
        .def_readwrite("minSpeed", &Zelk_SolverParams::minSpeed)
        .def_readwrite("collisionTolerance", &Zelk_SolverParams::collisionTolerance)
        .def_readwrite("contactStiffnessParticleRigidBody", &Zelk_SolverParams::contactStiffnessParticleRigidBody)
        .def_readwrite("contactStiffnessRigidBody", &Zelk_SolverParams::contactStiffnessRigidBody)
        .def_readonly("hasOpenCL", &Zelk_SolverParams::hasOpenCL)
        .def_readwrite("pbdParticleFrictionCoefficient", &Zelk_SolverParams::pbdParticleFrictionCoefficient)
        .def_readwrite("pbdParticleRestitutionCoefficient", &Zelk_SolverParams::pbdParticleRestitutionCoefficient)
        .def("__str__", &ParametersText)
        .def("__repr__", &ParametersText);
}

}  // namespace records_detail

// Must run before RegisterSolverCaptures, whose default arguments use the information enumerations
// registered here. Default values of type Vector3, Quaternion and IdArray are converted during
// these calls, so their Python conversions have to be in place already.
void RegisterRecords(py::module_& m)
{
    records_detail::RegisterPolygonMesh(m);
    records_detail::RegisterParticles(m);
    records_detail::RegisterConstraints(m);
    records_detail::RegisterParameters(m);
}

}  // namespace Tavrin::Zelk
