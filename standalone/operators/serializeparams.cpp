#include "nativetools/assert.h"
#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

// The record serializer has not been built; a caller must learn so instead of getting no record.
#define KAVRILON_RECORD_SERIALIZER_MISSING(Params)                                   \
    void SerializeParams(Params&, ParamSerializer&)                                  \
    {                                                                                \
        TAVRIN_FAIL("writing a " #Params " record needs the record serializer");  \
    }

KAVRILON_RECORD_SERIALIZER_MISSING(GuidesFromMeshParams)
KAVRILON_RECORD_SERIALIZER_MISSING(HairFromGuidesParams)
KAVRILON_RECORD_SERIALIZER_MISSING(MeshFromHairParams)
KAVRILON_RECORD_SERIALIZER_MISSING(GroundGuidesParams)

#undef KAVRILON_RECORD_SERIALIZER_MISSING

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
