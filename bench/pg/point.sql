\set id random(1, :scale)
select val from t1m where id = :id;
