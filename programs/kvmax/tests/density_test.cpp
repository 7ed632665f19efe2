// Dense hair through the program: the same bytes on any thread count, and --threads bounding the
// threads its parallel loops run on.

#include <gtest/gtest.h>

#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

// The sphere of the hair-from-guides example with many more hairs (the even distribution, the
// modifier's default).
std::string DenseScene(int hairs)
{
    return R"({
  "nodes": [{
    "name": "Head",
    "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 24}},
    "modifiers": [
      {"class": "Kv Guides from Surface", "parameters": {"count": 200, "guideLength": 12}},
      {"class": "Kv Hair from Guides", "parameters": {"denseCount": )" +
           std::to_string(hairs) + R"(, "count": )" + std::to_string(hairs) + R"(}}
    ]
  }],
  "times": [0],
  "outputs": {"strands": [{"node": "Head", "kvh": "hair.kvh"}]}
})";
}

// The dense sphere lit by an omni light, its hair drawn by the hair draw effect in a render: nodes
// adds further nodes (each after a comma), keys further top-level keys (each before a comma), and
// outputs is the outputs object's members.
std::string RenderedDenseScene(int hairs, const std::string& nodes, const std::string& keys, const std::string& outputs)
{
    std::string scene = DenseScene(hairs);
    const std::string nodesEnd = "}],\n  \"times\"";
    scene.replace(scene.find(nodesEnd), nodesEnd.size(),
                  R"(}, {"name": "Key", "position": [60, -80, 80], "object": {"light": {"type": "omni", "multiplier": 1.0}}})" +
                      nodes + R"(],
  "effects": [{"class": "Kv Hair Draw", "parameters": {"hairObjects": ["Head"], "radius": 0.15}}],
  )" + keys + R"("times")");
    const std::string defaultOutputs = R"("outputs": {"strands": [{"node": "Head", "kvh": "hair.kvh"}]})";
    scene.replace(scene.find(defaultOutputs), defaultOutputs.size(), R"("outputs": {)" + outputs + "}");
    return scene;
}

// A render output of the sphere at that size.
std::string RenderOutput(int width, int height)
{
    return R"("render": {"file": "render.png", "size": [)" + std::to_string(width) + ", " + std::to_string(height) +
           R"(], "camera": {"position": [0, -90, 40], "target": [0, 0, 0], "fov": 45}})";
}

class Density : public InFreshFolder {
protected:
    Density() : InFreshFolder("kvmax_density_") {}

    int Run(const std::string& options, int hairs)
    {
        std::ofstream(folder / "scene.json") << DenseScene(hairs);
        const std::string command =
            "cd '" + folder.string() + "' && " + KVMAX_PROGRAM + " " + options + " scene.json >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        err = Slurp(folder / "err.txt");
        return WEXITSTATUS(status);
    }

    std::string err;
};

// Ctrl-C ends the run with no output in place and nothing of it left beside the scene: outputs are
// written to temporaries and moved into place only at the end, and an interrupt removes those
// already written; a file exported in place over another (an exchange) gives way to the old one.
TEST_F(Density, AnInterruptedRunLeavesNoOutput)
{
    const std::string rendered =
        RenderedDenseScene(400000, "", R"("exchange": [{"export": "old.abc", "nodes": ["Head"]}],)" "\n  ",
                           R"("png": "hair.png", )" + RenderOutput(1920, 1080) + R"(, "strands": [{"node": "Head", "kvh": "hair.kvh"}])");
    struct Case {
        const char* what;
        std::string scene;
        const char* interruptAt;  // a line of the run's output
        int signal = SIGINT;
    };
    const Case cases[] = {
        {"while the hair grows", DenseScene(400000), "evaluating 'Head'"},
        {"while it renders, with the strands file written and an export in place", rendered, "kvmax: rendering render.png"},
        // Ctrl-\ is an interrupt too.
        {"quit while it renders", rendered, "kvmax: rendering render.png", SIGQUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(folder / "scene.json") << c.scene;
        std::ofstream(folder / "old.abc") << "the user's own";
        const std::string command = "cd '" + folder.string() + "' && ulimit -c 0 && exec " + KVMAX_PROGRAM + " scene.json >out.txt 2>err.txt";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Interrupted at that step, as a user at the terminal would.
        int status = 0;
        bool ended = false;
        while (Slurp(folder / "out.txt").find(c.interruptAt) == std::string::npos)
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            } else {
                ::usleep(10000);
            }
        ASSERT_FALSE(ended) << Slurp(folder / "err.txt");
        ::kill(child, c.signal);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << Slurp(folder / "out.txt");
        EXPECT_EQ(Slurp(folder / "old.abc"), "the user's own");
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "scene.json" || name == "out.txt" || name == "err.txt" || name == "old.abc") << name;
        }
    }
}

// Under a limit on its address space (ulimit -v) a run that cannot grow its groom ends with its
// reason and status 1, never by the task library's abort when a worker thread cannot be made, at
// whatever limit: from one where the plug-ins hardly load to one where the workers fit.
TEST_F(Density, UnderAnAddressSpaceLimitARunFailsWithItsReasonInsteadOfAborting)
{
    std::ofstream(folder / "scene.json") << DenseScene(1000000);
    bool grown = false;
    for (const int megabytes : {256, 288, 320, 384, 448, 512}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string command = "cd '" + folder.string() + "' && ulimit -c 0 && ulimit -v " + std::to_string(megabytes * 1024) +
                                    " && exec " + KVMAX_PROGRAM + " scene.json >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        const std::string errors = Slurp(folder / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << errors;
        // 2: the plug-ins did not load in so little room (a build with more code needs more).
        EXPECT_TRUE(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 2) << errors;
        EXPECT_EQ(errors.find("terminate"), std::string::npos) << errors;
        const size_t last = errors.rfind('\n', errors.size() - 2);
        EXPECT_EQ(errors.compare(last == std::string::npos ? 0 : last + 1, 7, "kvmax: "), 0) << errors;
        if (WEXITSTATUS(status) == 1) {
            grown = true;
            EXPECT_NE(errors.find("'Head' could not be evaluated"), std::string::npos) << errors;
        }
        EXPECT_FALSE(fs::exists(folder / "hair.kvh"));
    }
    EXPECT_TRUE(grown) << "no limit let the plug-ins load";
}

// A production groom of a million hairs, as the program writes it.
TEST_F(Density, DenseHairIsTheSameBytesOnOneAndEightThreads)
{
    ASSERT_EQ(Run("--threads 1", 1000000), 0) << err;
    const std::string one = Slurp(folder / "hair.kvh");
    ASSERT_GT(one.size(), 1000000u * 12u);
    fs::rename(folder / "hair.kvh", folder / "one.kvh");
    ASSERT_EQ(Run("--threads 8", 1000000), 0) << err;
    EXPECT_TRUE(Slurp(folder / "hair.kvh") == one) << "the strands differ between one and eight threads";
}

// Every thread the process makes, through whatever library: a loop that made threads of its own
// past the task library would not be among the arena's workers.
std::atomic<int> threadsMade{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const int result = real(thread, attributes, start, argument);
    if (result == 0)
        threadsMade.fetch_add(1);
    return result;
}

namespace {

// The worker threads that join the parallel loops' task arena from now on, whoever runs the loop
// (the host, the plug-in, the renderer): they all share the one task library of the process.
class LoopWorkers : public tbb::task_scheduler_observer {
public:
    LoopWorkers() { observe(true); }
    ~LoopWorkers() override { observe(false); }
    void on_scheduler_entry(bool worker) override
    {
        if (!worker)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        seen.insert(std::this_thread::get_id());
    }
    size_t Count()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }

private:
    std::mutex mutex;
    std::set<std::thread::id> seen;
};

// In this process, so that the threads the run's parallel loops use can be counted: at most N - 1
// workers beside the calling thread, through the hair's growth, the viewport picture, the render
// with its hair effect and the strands file.
TEST_F(Density, ThreadsOptionBoundsTheThreadsOfTheLoops)
{
    const std::string scene = RenderedDenseScene(20000, "", "",
                                                 R"("png": "hair.png", )" + RenderOutput(320, 240) +
                                                     R"(, "strands": [{"node": "Head", "kvh": "hair.kvh"}])");
    std::ofstream(folder / "scene.json") << scene;
    // A wider run's workers stay in the process: one thread must keep them out of its loops.
    for (const int threads : {3, 1}) {
        SCOPED_TRACE(threads);
        LoopWorkers workers;
        const int madeBefore = threadsMade.load();
        std::ostringstream out, errors;
        ASSERT_EQ(kvmax::Run({"--output-dir", folder.string(), "--threads", std::to_string(threads), (folder / "scene.json").string()},
                             out, errors),
                  0)
            << errors.str() << scene;
        for (const char* file : {"hair.png", "render.png", "hair.kvh"})
            EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
        const size_t workersAllowed = static_cast<size_t>(threads - 1);
        if (threads > 1) {
            EXPECT_GE(workers.Count(), 1u) << "the run did no parallel work";
        }
        EXPECT_LE(workers.Count(), workersAllowed) << "--threads " << threads << " ran its loops on more threads";
        EXPECT_LE(threadsMade.load() - madeBefore, threads - 1) << "--threads " << threads << " made more threads than its workers";
    }
}

// On a terminal each modifier's evaluation is a step of the redrawn line, named by node and class;
// the scene's progress comes back once it is done.
TEST_F(Density, ATerminalShowsWhichModifierRuns)
{
    std::ofstream(folder / "scene.json") << DenseScene(2000);
    std::ostringstream out, errors;
    ASSERT_EQ(kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, errors, true), 0) << errors.str();
    const std::string text = out.str();
    const size_t guides = text.find("\r\x1b[Kkvmax: 'Head': Kv Guides from Surface");
    const size_t hair = text.find("\r\x1b[Kkvmax: 'Head': Kv Hair from Guides");
    ASSERT_NE(guides, std::string::npos) << text;
    ASSERT_NE(hair, std::string::npos) << text;
    EXPECT_LT(guides, hair);
    EXPECT_NE(text.find("\r\x1b[Kkvmax: evaluating the scene 0%", hair), std::string::npos) << text;
}

// A large groom shows the phases of its hair's generation under the modifier's step, in order: on
// a terminal redrawn at each percent, in a log a line as each starts and at each quarter. A small
// one shows none. On a terminal a message written while the line is up goes above it.
TEST_F(Density, ALargeGenerationShowsItsPhases)
{
    const std::string step = "kvmax: 'Head': Kv Hair from Guides: ";
    struct Case {
        bool terminal;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {true, {"\r\x1b[K" + step + "roots 0%", "\r\x1b[K" + step + "roots 15%", "\r\x1b[K" + step + "roots 58%",
                "\r\x1b[K" + step + "roots 100%", "\r\x1b[K" + step + "bindings 0%", "\r\x1b[K" + step + "bindings 100%",
                "\r\x1b[K" + step + "strands 0%", "\r\x1b[K" + step + "strands 100%", "\r\x1b[Kkvmax: evaluating the scene 0%"}},
        {false, {step + "roots 0%\n", step + "roots 25%\n", step + "roots 50%\n", step + "roots 75%\n", step + "roots 100%\n",
                 step + "bindings 0%\n", step + "bindings 100%\n", step + "strands 0%\n", step + "strands 100%\n",
                 "kvmax: evaluating the scene 100%\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal ? "terminal" : "log");
        std::ofstream(folder / "scene.json") << DenseScene(100000);
        std::ostringstream out, errors;
        ASSERT_EQ(kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, errors, c.terminal), 0)
            << errors.str();
        const std::string text = out.str();
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = text.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        }
        // Each phase once in a log, not at every percent.
        if (!c.terminal) {
            EXPECT_EQ(text.find(step + "roots 16%"), std::string::npos) << text;
        }
        // The node's message is not glued to the line drawn before it.
        const size_t message = text.find("kvmax: evaluating 'Head' at 0\n");
        ASSERT_NE(message, std::string::npos) << text;
        if (c.terminal) {
            EXPECT_EQ(text.compare(message - 4, 4, "\r\x1b[K"), 0) << text;
        } else {
            EXPECT_EQ(text[message - 1], '\n') << text;
        }
    }
    std::ofstream(folder / "scene.json") << DenseScene(2000);
    std::ostringstream out, errors;
    ASSERT_EQ(kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, errors, true), 0) << errors.str();
    EXPECT_EQ(out.str().find(step), std::string::npos) << out.str();
}

// Each output file and the picture is a step of the progress of its own; a render names the stage
// of its frame, the scene, the meshes and each render effect.
TEST_F(Density, EachOutputIsAStepOfTheProgress)
{
    const std::string scene = RenderedDenseScene(
        2000, R"(, {"name": "MR Hair", "object": {"class": "Kavrilon Hair Shader", "parameters": {"hair": "Head"}}})", "",
        R"("png": "hair.png", "strands": [{"node": "Head", "kvh": "hair.kvh", "abc": "hair.abc"}], )" + RenderOutput(160, 120) +
            R"(, "mentalray": [{"node": "MR Hair", "kvh": "mentalray.kvh"}], "groom": {"node": "Head", "file": "groom.txt"})");
    std::ofstream(folder / "scene.json") << scene;
    std::ostringstream out, errors;
    ASSERT_EQ(kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, errors), 0) << errors.str();
    const std::string text = out.str();
    size_t at = 0;
    // The picture first, from the evaluation just made; the strands as a render sees them after it.
    for (const char* line :
         {"kvmax: evaluating the scene 100%\n", "kvmax: drawing the viewport picture 0%\n", "kvmax: writing hair.kvh 0%\n",
          "kvmax: writing hair.abc 0%\n", "kvmax: rendering render.png 0%\n", "kvmax: rendering render.png: the scene 0%\n",
          "kvmax: rendering render.png: meshes 33%\n", "kvmax: rendering render.png: Kv Hair Draw 66%\n",
          "kvmax: rendering render.png: writing the picture 100%\n", "kvmax: writing mentalray.kvh 0%\n",
          "kvmax: writing groom.txt.kvgroom 0%\n"}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << text;
    }
}

// The picture is drawn from the evaluation the run made: the hair is not grown again while it is
// drawn (the strands file grows it as a render sees it).
TEST_F(Density, ThePictureIsDrawnFromTheEvaluationMade)
{
    std::string scene = DenseScene(2000);
    const std::string outputs = R"("outputs": {"strands": [{"node": "Head", "kvh": "hair.kvh"}]})";
    scene.replace(scene.find(outputs), outputs.size(), R"("outputs": {"png": "hair.png", "strands": [{"node": "Head", "kvh": "hair.kvh"}]})");
    std::ofstream(folder / "scene.json") << scene;
    std::ostringstream out, errors;
    ASSERT_EQ(kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, errors, true), 0) << errors.str();
    const std::string text = out.str();
    const size_t drawing = text.find("kvmax: drawing the viewport picture 0%");
    ASSERT_NE(drawing, std::string::npos) << text;
    const size_t next = text.find("kvmax: writing ", drawing);
    const std::string picture = text.substr(drawing, next == std::string::npos ? std::string::npos : next - drawing);
    EXPECT_EQ(picture.find("'Head': Kv Hair from Guides"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_regular_file(folder / "hair.png"));
}

}  // namespace
