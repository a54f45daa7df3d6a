kalmo_add_test(render_netout_tests
  SOURCES SendLoopTest.cpp SenderTest.cpp ProgramAudioTest.cpp BroadcasterTest.cpp
    NetoutTestSupport.h NetoutMixerSupport.h ../mixer/MixerFakes.h
    NetworkOutputSyncTest.cpp ../record/AVSyncProbe.cpp ../record/NetworkOutputAVSync.h
  LIBS kalmo_render kalmo_platform kalmo_mixer kalmo_model kalmo_sources kalmo_audio kalmo_core Qt6::Core
       PkgConfig::FFMPEG)
