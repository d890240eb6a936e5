/*
 * Ties the lifetimes of the process's services to one object, which the constructor publishes
 * through gCurrent. The database and the hashing pool come later, through registerDatabase and
 * setBcrypt, and their accessors throw std::logic_error until then. Destruction goes through
 * shutdown, which stops the parts in a fixed order.
 */
#include "Framework/Application/Application.hpp"

#include "Framework/Crypto/Bcrypt.hpp"
#include "Framework/Db/Pg.hpp"

#include <stdexcept>

namespace fw {

namespace {
Application* gCurrent = nullptr;
}

Application::Application(std::string environment, std::size_t loopCount)
    : environment_(std::move(environment)), loops_(std::make_unique<EventLoopGroup>(loopCount)) {
    gCurrent = this;
}

Application::~Application() {
    shutdown();
    if (gCurrent == this) gCurrent = nullptr;
}

Application& Application::current() {
    if (!gCurrent) throw std::logic_error("no application");
    return *gCurrent;
}

void Application::registerDatabase(const pg::Settings& settings) {
    db_ = std::make_unique<pg::Database>(*loops_, settings);
    pg::setDefaultDatabase(db_.get());
}

pg::Database& Application::database() {
    if (!db_) throw std::logic_error("no database registered");
    return *db_;
}

crypto::PasswordHasher& Application::bcrypt() {
    if (!bcrypt_) throw std::logic_error("no password hashing pool set");
    return *bcrypt_;
}

void Application::setBcrypt(std::size_t threads, std::size_t capacity, int cost) {
    bcrypt_ = std::make_unique<crypto::PasswordHasher>(threads, capacity);
    bcryptCost_ = cost;
}

void Application::shutdown() {
    // The database was built on these loops, so it closes before they stop and is freed only
    // afterwards. Resetting db_ makes the destructor's repeat call skip it.
    if (db_) {
        db_->closeAll();
    }
    if (bcrypt_) bcrypt_->shutdown();
    if (loops_) loops_->shutdown();
    if (db_) {
        pg::setDefaultDatabase(nullptr);
        db_.reset();
    }
}

}  // namespace fw
