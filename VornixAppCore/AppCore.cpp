// The interface module grows here; this unit keeps the library non-empty until then.
namespace vornix::appcore {
int moduleVersion()
{
    return 1;
}
} // namespace vornix::appcore
