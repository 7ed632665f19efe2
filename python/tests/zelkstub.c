/* A stand-in for the solver library: every export a distinct no-op except the three the loader calls,
 * plus hooks the tests reach with dlsym to log through the installed callback and read back what was
 * handed over. */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* Keeps the symbol visible to dlsym even when the library is built with hidden visibility as the
   default. */
#define ZELK_STUB_API __attribute__((visibility("default")))

typedef void (*ZelkStubCallback)(int32_t level, const char* text);

/* This state belongs to one loaded copy of the library. It starts from zero again only when the
   library has really been unloaded and loaded anew, so a test must let go of its module before
   expecting fresh counters. */
static ZelkStubCallback zelkstub_callback;
static void* zelkstub_profiler;
/* The counters are kept beside the stored pointers because a pointer alone can't show that it was
   handed over twice. */
static int zelkstub_callback_calls;
static int zelkstub_profiler_calls;
/* The pointer itself is volatile, so the compiler has to keep each store. Without the stores the
   no-op bodies would be identical and could be merged into one address. */
static const char* volatile zelkstub_last_called;

/* The build sets ZELK_STUB_VERSION, so this one source can give libraries on either side of the
   accepted version range. */
ZELK_STUB_API int32_t Zelk_Version(void) { return ZELK_STUB_VERSION; }
ZELK_STUB_API void Zelk_SetLogCallback(ZelkStubCallback callback)
{
    zelkstub_callback = callback;
    ++zelkstub_callback_calls;
}
ZELK_STUB_API void Zelk_SetProfilerInstance(void* profiler)
{
    zelkstub_profiler = profiler;
    ++zelkstub_profiler_calls;
}

/* Each body differs, so no two exports share an address. */
#define ZELK_STUB_FUNCTION(name) \
    ZELK_STUB_API void name(void) { zelkstub_last_called = #name; }
/* These 53 names and the three functions above make up the 56 entries that the loader binds. They
   take no arguments and return nothing, unlike the real functions, so they are good for looking up
   and comparing but not for calling through the table. */
ZELK_STUB_FUNCTION(Zelk_CreateSolver)
ZELK_STUB_FUNCTION(Zelk_DestroySolver)
ZELK_STUB_FUNCTION(Zelk_Solver_SetParameters)
ZELK_STUB_FUNCTION(Zelk_Solver_GetParameters)
ZELK_STUB_FUNCTION(Zelk_Solver_CreateParticles)
ZELK_STUB_FUNCTION(Zelk_Solver_CreateConstraints)
ZELK_STUB_FUNCTION(Zelk_Solver_DiscardParticleSet)
ZELK_STUB_FUNCTION(Zelk_Solver_DiscardConstraintSet)
ZELK_STUB_FUNCTION(Zelk_Solver_UpdateParticles)
ZELK_STUB_FUNCTION(Zelk_Solver_UpdateConstraints)
ZELK_STUB_FUNCTION(Zelk_Solver_SelectParticles)
ZELK_STUB_FUNCTION(Zelk_Solver_SelectConstraints)
ZELK_STUB_FUNCTION(Zelk_Solver_RemoveParticles)
ZELK_STUB_FUNCTION(Zelk_Solver_RemoveConstraints)
ZELK_STUB_FUNCTION(Zelk_Solver_JoinParticleSets)
ZELK_STUB_FUNCTION(Zelk_Solver_JoinConstraintSets)
ZELK_STUB_FUNCTION(Zelk_Solver_GetParticleInformation)
ZELK_STUB_FUNCTION(Zelk_Solver_GetConstraintInformation)
ZELK_STUB_FUNCTION(Zelk_Solver_GetParticleCount)
ZELK_STUB_FUNCTION(Zelk_Solver_GetConstraintCount)
ZELK_STUB_FUNCTION(Zelk_Solver_GetAllParticles)
ZELK_STUB_FUNCTION(Zelk_Solver_GetAllConstraints)
ZELK_STUB_FUNCTION(Zelk_Solver_Clear)
ZELK_STUB_FUNCTION(Zelk_Solver_Step)
ZELK_STUB_FUNCTION(Zelk_Solver_AddCollidingGroupPair)
ZELK_STUB_FUNCTION(Zelk_Solver_RemoveCollidingGroupPair)
ZELK_STUB_FUNCTION(Zelk_Solver_UpdateParticlesCL)
ZELK_STUB_FUNCTION(Zelk_Solver_UpdateConstraintsCL)
ZELK_STUB_FUNCTION(Zelk_Solver_SelectParticlesCL)
ZELK_STUB_FUNCTION(Zelk_Solver_SelectConstraintsCL)
ZELK_STUB_FUNCTION(Zelk_Solver_CreateObjectsFromCapture)
ZELK_STUB_FUNCTION(Zelk_Solver_UpdateObjectsFromCapture)
ZELK_STUB_FUNCTION(Zelk_Solver_Visualize)
ZELK_STUB_FUNCTION(Zelk_CreateMesh)
ZELK_STUB_FUNCTION(Zelk_DeleteMesh)
ZELK_STUB_FUNCTION(Zelk_Mesh_SetVertices)
ZELK_STUB_FUNCTION(Zelk_Mesh_SetFaces)
ZELK_STUB_FUNCTION(Zelk_Mesh_SetTriangles)
ZELK_STUB_FUNCTION(Zelk_Mesh_GetVertexCount)
ZELK_STUB_FUNCTION(Zelk_Mesh_GetVertices)
ZELK_STUB_FUNCTION(Zelk_Mesh_GetFaceCount)
ZELK_STUB_FUNCTION(Zelk_Mesh_GetTriangles)
ZELK_STUB_FUNCTION(Zelk_CreateKernel)
ZELK_STUB_FUNCTION(Zelk_DeleteKernel)
ZELK_STUB_FUNCTION(Zelk_Kernel_SetArg)
ZELK_STUB_FUNCTION(Zelk_Kernel_SetBufferArg)
ZELK_STUB_FUNCTION(Zelk_Kernel_ReleaseBuffers)
ZELK_STUB_FUNCTION(Zelk_CreateCapture)
ZELK_STUB_FUNCTION(Zelk_CreateCaptureFromFile)
ZELK_STUB_FUNCTION(Zelk_DeleteCapture)
ZELK_STUB_FUNCTION(Zelk_Capture_GetParticleCount)
ZELK_STUB_FUNCTION(Zelk_Capture_GetConstraintCount)
ZELK_STUB_FUNCTION(Zelk_Capture_WriteToFile)

ZELK_STUB_API int ZelkStub_CallbackCalls(void) { return zelkstub_callback_calls; }
ZELK_STUB_API int ZelkStub_ProfilerCalls(void) { return zelkstub_profiler_calls; }
/* Lets a test compare the pointer the library received with the profiler of the process. */
ZELK_STUB_API void* ZelkStub_Profiler(void) { return zelkstub_profiler; }

/* Takes the same path as a record from the real library, through the callback the loader
   installed. The level is passed on unchecked, so filtering is left to the receiver. */
ZELK_STUB_API void ZelkStub_Log(int32_t level, const char* text)
{
    /* Until a callback has been installed, a record is dropped without a sign. */
    if (zelkstub_callback)
        zelkstub_callback(level, text);
}

/* Packs both values together, because a thread function receives only one pointer. */
struct ZelkStubRecord {
    int32_t level;
    const char* text;
};

/* Has the signature that pthread_create asks for. The threads share one record and only read it,
   so it needs no lock. */
static void* ZelkStub_LogThread(void* argument)
{
    const struct ZelkStubRecord* record = (const struct ZelkStubRecord*)argument;
    ZelkStub_Log(record->level, record->text);
    return NULL;
}

/* Logs the record once from each of the given number of worker threads (at most 16). */
ZELK_STUB_API void ZelkStub_LogFromThreads(int32_t level, const char* text, int threadCount)
{
    /* Lives on this function's stack while the threads read it, so the function must not return
       before they have all been joined. */
    struct ZelkStubRecord record = {level, text};
    pthread_t threads[16];
    int started = 0;
    /* The limit of 16 is the size of the thread array, and a larger request is cut down to it. A
       thread that fails to start doesn't advance started, so its slot is used again and the array
       has no gaps. */
    for (int i = 0; i < threadCount && i < 16; ++i)
        if (pthread_create(&threads[started], NULL, ZelkStub_LogThread, &record) == 0)
            ++started;
    /* Joins only the threads that did start. When this returns, each of them has delivered its
       record, so the caller can count them without waiting. */
    for (int i = 0; i < started; ++i)
        pthread_join(threads[i], NULL);
}
