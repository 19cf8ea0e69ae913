select count(*) from t1m;
